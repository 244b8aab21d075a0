// SPDX-License-Identifier: MIT
// A stand-in for NeoForge's installer in its client-install mode. The test
// packs this class into an installer jar beside install_profile.json,
// version.json and fake-installer.properties, which says what to do:
//   version, minecraft, neoform  the loader's versions (neoform may be empty)
//   libs                         comma-separated library paths that must
//                                already be below libraries/ (the prefetch)
//   mode                         ok, incomplete, timeout, timeout-nohost,
//                                access, access-ru, space, checksum-invalid,
//                                checksum, fail, flood
//   clientSize                   bytes of each built client file (2048)
// Run with "--install-client <game dir>", it appends one line to
// installer-runs.txt in its working folder, prints what it sees, writes the
// loader's description (its own version.json), then fails as told or writes
// the client files.
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.Properties;

public final class FakeInstaller {
  private static final PrintStream out =
      new PrintStream(new FileOutputStream(FileDescriptor.out), true, StandardCharsets.UTF_8);
  private static final PrintStream err =
      new PrintStream(new FileOutputStream(FileDescriptor.err), true, StandardCharsets.UTF_8);

  public static void main(String[] args) throws Exception {
    Path cwd = Paths.get("").toAbsolutePath();
    Files.writeString(cwd.resolve("installer-runs.txt"), String.join(" | ", args) + "\n", StandardCharsets.UTF_8,
        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    if (args.length != 2 || !args[0].equals("--install-client")) {
      err.println("usage: --install-client <dir>");
      System.exit(2);
    }
    Path game = Paths.get(args[1]);
    Properties p = new Properties();
    try (InputStream in = FakeInstaller.class.getResourceAsStream("/fake-installer.properties")) {
      p.load(new InputStreamReader(in, StandardCharsets.UTF_8));
    }
    String version = p.getProperty("version");
    String minecraft = p.getProperty("minecraft");
    String neoform = p.getProperty("neoform", "");
    String mode = p.getProperty("mode", "ok");
    int clientSize = Integer.parseInt(p.getProperty("clientSize", "2048"));

    out.println("cwd: " + cwd);
    out.println("Target Directory: " + game);
    if (!Files.exists(game.resolve("launcher_profiles.json"))) {
      err.println("There is no minecraft launcher profile in \"" + game + "\", you need to run the launcher first!");
      System.exit(1);
    }
    for (String lib : p.getProperty("libs", "").split(",")) {
      if (lib.isEmpty()) continue;
      if (!Files.isRegularFile(game.resolve("libraries").resolve(lib))) {
        out.println("Considering library " + lib + ": missing");
        System.exit(1);
      }
      out.println("Considering library " + lib + ": present");
    }

    // The description comes first, so that every failure below leaves a
    // version folder for the launcher to clean up.
    String id = "neoforge-" + version;
    Path versionDir = game.resolve("versions").resolve(id);
    Files.createDirectories(versionDir);
    try (InputStream in = FakeInstaller.class.getResourceAsStream("/version.json")) {
      Files.write(versionDir.resolve(id + ".json"), in.readAllBytes());
    }

    switch (mode) {
      case "timeout":
        fail(out, "Downloading library from https://libraries.minecraft.net/com/example/one/1.0/one-1.0.jar",
            "Downloading library from https://maven.neoforged.net/releases/net/neoforged/x/1/x-1.jar",
            "java.net.SocketTimeoutException: Connect Timed Out");
        break;
      case "timeout-nohost":
        fail(out, "Downloading library from maven.neoforged.net/releases/x.jar",
            "java.net.SocketTimeoutException: Read timed out");
        break;
      case "access":
        fail(err, "java.nio.file.AccessDeniedException: C:\\game\\libraries\\x.jar: ACCESS IS DENIED");
        break;
      case "access-ru":
        fail(err, "java.nio.file.FileSystemException: C:\\game\\x.jar: Отказано в доступе");
        break;
      case "space":
        fail(err, "java.io.IOException: No space left on device");
        break;
      case "checksum-invalid":
        fail(err, "  Expected checksum: 0123 Actual checksum: 4567", "Processor failed, invalid outputs:");
        break;
      case "checksum":
        fail(out, "Checksum of client.jar: 0123");
        break;
      case "fail":
        fail(err, "Something went wrong");
        break;
      case "flood": {
        // Twenty megabytes of progress lines, then the cause of the failure.
        StringBuilder line = new StringBuilder("Progress: ");
        while (line.length() < 1023) line.append('#');
        String text = line.toString();
        PrintStream buffered = new PrintStream(new FileOutputStream(FileDescriptor.out), false, StandardCharsets.UTF_8);
        for (int i = 0; i < 20 * 1024; ++i) buffered.println(text);
        buffered.flush();
        fail(err, "Processor failed, invalid outputs: checksum mismatch");
        break;
      }
      default:
        break;
    }

    if (!mode.equals("incomplete")) {
      byte[] client = new byte[clientSize];
      writeFile(game.resolve("libraries/net/neoforged/neoforge/" + version + "/neoforge-" + version + "-client.jar"),
          client);
      if (!neoform.isEmpty()) {
        String folder = "libraries/net/minecraft/client/" + minecraft + "-" + neoform + "/";
        for (String kind : new String[] {"srg", "extra"})
          writeFile(game.resolve(folder + "client-" + minecraft + "-" + neoform + "-" + kind + ".jar"), client);
      }
    }
    out.println("Successfully installed client into launcher.");
  }

  private static void fail(PrintStream stream, String... lines) {
    for (String line : lines) stream.println(line);
    System.exit(1);
  }

  private static void writeFile(Path file, byte[] bytes) throws Exception {
    Files.createDirectories(file.getParent());
    Files.write(file, bytes);
  }
}
