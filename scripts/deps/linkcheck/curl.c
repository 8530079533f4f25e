/* Links against the prefix's libcurl: the options and queries of the
   uninstaller's HTTP(S) report must be there. */
#include <curl/curl.h>
#include <stdio.h>
int main(void) {
  CURL *c = curl_easy_init();
  struct curl_slist *h = curl_slist_append(NULL, "Content-Type: application/x-www-form-urlencoded");
  long code = 0;
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 15L);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  puts(curl_easy_strerror(CURLE_OK));
  puts(curl_version());
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return 0;
}
