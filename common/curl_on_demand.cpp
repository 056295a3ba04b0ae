// The libcurl entry points the client calls, loading the library on the first of them. Linked,
// libcurl and the fifteen libraries only it needs (GnuTLS, LDAP, SSH, HTTP/2, IDN) were mapped
// and relocated before main on every start, some 7 ms ahead of the first window, though nothing
// speaks HTTP through it before a page asks. Without the library every call fails as libcurl
// fails for a missing handle.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  void (*free)(void*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
};

template <class F>
bool bind(void* lib, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  return slot != nullptr;
}

// Null when the library or one of its entry points is missing.
const Api* api() {
  static Api table;
  static const Api* loaded = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "libcurl could not be loaded: %s\n", dlerror());
      return;
    }
    Api& a = table;
    bool ok = bind(lib, a.global_init, "curl_global_init") && bind(lib, a.easy_init, "curl_easy_init") &&
              bind(lib, a.easy_cleanup, "curl_easy_cleanup") && bind(lib, a.easy_reset, "curl_easy_reset") &&
              bind(lib, a.easy_setopt, "curl_easy_setopt") && bind(lib, a.easy_perform, "curl_easy_perform") &&
              bind(lib, a.easy_getinfo, "curl_easy_getinfo") && bind(lib, a.easy_strerror, "curl_easy_strerror") &&
              bind(lib, a.slist_append, "curl_slist_append") && bind(lib, a.slist_free_all, "curl_slist_free_all") &&
              bind(lib, a.free, "curl_free") && bind(lib, a.url, "curl_url") && bind(lib, a.url_cleanup, "curl_url_cleanup") &&
              bind(lib, a.url_get, "curl_url_get") && bind(lib, a.url_set, "curl_url_set") &&
              bind(lib, a.url_strerror, "curl_url_strerror");
    if (ok) loaded = &table;
    else std::fprintf(stderr, "libcurl lacks an entry point the client calls: %s\n", dlerror());
  });
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return api() ? api()->global_init(flags) : CURLE_FAILED_INIT; }
CURL* curl_easy_init() { return api() ? api()->easy_init() : nullptr; }
void curl_easy_cleanup(CURL* h) {
  if (h) api()->easy_cleanup(h);
}
void curl_easy_reset(CURL* h) {
  if (h) api()->easy_reset(h);
}
CURLcode curl_easy_perform(CURL* h) { return h ? api()->easy_perform(h) : CURLE_BAD_FUNCTION_ARGUMENT; }

// The one argument after the option is a long, an object or function pointer or a curl_off_t,
// as the option's number range says.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  if (!h) return CURLE_BAD_FUNCTION_ARGUMENT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) rc = api()->easy_setopt(h, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT) rc = api()->easy_setopt(h, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T) rc = api()->easy_setopt(h, option, va_arg(args, void (*)()));
  else if (option < CURLOPTTYPE_BLOB) rc = api()->easy_setopt(h, option, va_arg(args, curl_off_t));
  else rc = api()->easy_setopt(h, option, va_arg(args, void*));
  va_end(args);
  return rc;
}

// Every query answers through one pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  if (!h) return CURLE_BAD_FUNCTION_ARGUMENT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return api()->easy_getinfo(h, info, out);
}

const char* curl_easy_strerror(CURLcode code) { return api() ? api()->easy_strerror(code) : "libcurl is not available"; }
curl_slist* curl_slist_append(curl_slist* list, const char* text) { return api() ? api()->slist_append(list, text) : nullptr; }
void curl_slist_free_all(curl_slist* list) {
  if (list) api()->slist_free_all(list);
}
void curl_free(void* p) {
  if (p) api()->free(p);
}
CURLU* curl_url() { return api() ? api()->url() : nullptr; }
void curl_url_cleanup(CURLU* u) {
  if (u) api()->url_cleanup(u);
}
CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
  return u ? api()->url_get(u, part, out, flags) : CURLUE_BAD_HANDLE;
}
CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* text, unsigned int flags) {
  return u ? api()->url_set(u, part, text, flags) : CURLUE_BAD_HANDLE;
}
const char* curl_url_strerror(CURLUcode code) { return api() ? api()->url_strerror(code) : "libcurl is not available"; }

}  // extern "C"
