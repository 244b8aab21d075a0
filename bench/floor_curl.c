// SPDX-License-Identifier: MIT
// The least a Linux program that fetches over HTTP with Debian's libcurl
// holds in memory: it initialises the library, fetches one address and
// prints its peak resident set in KiB. bench/run prints it beside the
// launcher's footprint as the share the libraries take whatever we do.
//   telvo-floor-curl URL
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>

static size_t discard(char* data, size_t size, size_t n, void* user) {
  (void)data;
  (void)user;
  return size * n;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: telvo-floor-curl URL\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, argv[1]);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) {
    fprintf(stderr, "telvo-floor-curl: %s\n", curl_easy_strerror(rc));
    return 1;
  }
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) sscanf(line + 6, "%ld", &kib);
  if (f) fclose(f);
  printf("%ld\n", kib);
  return kib < 0;
}
