#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>

#include "common/http_client.hpp"

namespace {

bool libcurl_mapped() {
  return dl_iterate_phdr([](dl_phdr_info* info, size_t, void*) { return std::strstr(info->dlpi_name, "libcurl") ? 1 : 0; },
                         nullptr) != 0;
}

// Nothing but the first call brings libcurl (and the libraries it needs) into the process.
TEST(CurlOnDemand, LoadedByTheFirstCallOnly) {
  ASSERT_FALSE(libcurl_mapped());
  CURLU* url = curl_url();
  ASSERT_NE(url, nullptr);
  EXPECT_TRUE(libcurl_mapped());
  ASSERT_EQ(curl_url_set(url, CURLUPART_URL, "https://example.com/a?b=1", 0), CURLUE_OK);
  char* query = nullptr;
  ASSERT_EQ(curl_url_get(url, CURLUPART_QUERY, &query, 0), CURLUE_OK);
  EXPECT_STREQ(query, "b=1");
  curl_free(query);
  EXPECT_EQ(curl_url_set(url, CURLUPART_PORT, "99999", 0), CURLUE_BAD_PORT_NUMBER);
  EXPECT_STRNE(curl_url_strerror(CURLUE_BAD_PORT_NUMBER), "libcurl is not available");
  curl_url_cleanup(url);
}

// The variadic calls pass their one argument on with its type: a long, a pointer, a function
// and a curl_off_t, and the query's pointer.
TEST(CurlOnDemand, VariadicCallsReachTheLibrary) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  std::string body;
  auto write = +[](char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  };
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 2000L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEDATA, &body), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1) << 40), CURLE_OK);
  // An unknown option is refused by the library itself, not by the loader.
  EXPECT_EQ(curl_easy_setopt(h, static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999), 1L), CURLE_UNKNOWN_OPTION);
  struct curl_slist* headers = curl_slist_append(nullptr, "X-A: 1");
  ASSERT_NE(headers, nullptr);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers), CURLE_OK);
  EXPECT_EQ(curl_easy_perform(h), CURLE_COULDNT_CONNECT);
  long code = -1;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  char* effective = nullptr;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
  EXPECT_STREQ(effective, "http://127.0.0.1:1/");
  EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
  curl_easy_reset(h);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  EXPECT_TRUE(body.empty());
}

}  // namespace
