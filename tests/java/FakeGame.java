// SPDX-License-Identifier: MIT
// Stands in for the game in launch tests: prints the JVM's own options as
// the JVM received them, the working directory and the game arguments, then
// ends with the exit code that "--exit <n>" asks for. "--lines <n>" adds
// numbered lines on standard error, for the crash message's tail;
// "--sleep-ms <n>" keeps the game running that long first, "--until <file>"
// until that file exists (two minutes at most).
import java.lang.management.ManagementFactory;

public class FakeGame {
  public static void main(String[] args) {
    for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
      System.out.println("jvm: " + a);
    }
    System.out.println("cwd: " + System.getProperty("user.dir"));
    int exit = 0;
    int lines = 0;
    long sleepMs = 0;
    String until = null;
    for (int i = 0; i < args.length; i++) {
      System.out.println("arg: " + args[i]);
      if (i + 1 < args.length && args[i].equals("--exit")) exit = Integer.parseInt(args[i + 1]);
      if (i + 1 < args.length && args[i].equals("--lines")) lines = Integer.parseInt(args[i + 1]);
      if (i + 1 < args.length && args[i].equals("--sleep-ms")) sleepMs = Long.parseLong(args[i + 1]);
      if (i + 1 < args.length && args[i].equals("--until")) until = args[i + 1];
    }
    System.out.flush();
    for (int i = 1; i <= lines; i++) {
      System.err.println("line " + i);
    }
    System.err.flush();
    try {
      Thread.sleep(sleepMs);
      for (int i = 0; until != null && i < 2400 && !new java.io.File(until).exists(); i++) Thread.sleep(50);
    } catch (InterruptedException e) {
      // ends early, as asked by whoever interrupted
    }
    System.exit(exit);
  }
}
