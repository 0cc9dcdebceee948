#pragma once
// libcurl, opened on the first formatting request rather than at process start. Linked, it and
// what it needs (GnuTLS, LDAP, SSH, RTMP, SASL and their own dependencies, a dozen libraries) are
// loaded and relocated by every start, every `--mcp` bridge and every update helper, although
// only formatting ever uses them.

#include <curl/curl.h>

#include <mutex>
#include <string>

namespace velm::llm {

// The runtime library of libcurl4-openssl-dev (Debian's libcurl4).
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// The libcurl functions the requests use.
struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// One libcurl, opened by its soname through the dynamic linker's ordinary search (as a linked
// library would be), its functions resolved and curl_global_init run, once, on the first get().
// The library stays loaded for the rest of the process: libcurl and OpenSSL keep global state
// that unloading would leave dangling.
class CurlLibrary {
  public:
    explicit CurlLibrary(std::string soname) : m_soname(std::move(soname)) {}
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    // The functions, or nullptr when the library, one of its functions or its initialisation
    // failed; that is tried once, written to standard error once, and every call answers the same.
    // Safe from any thread.
    const CurlApi* get();

    const std::string& soname() const { return m_soname; }

  private:
    void load();

    std::string m_soname;
    std::once_flag m_once;
    CurlApi m_api{};
    bool m_loaded = false;
};

// The process's libcurl (kCurlSoname).
CurlLibrary& system_curl();

} // namespace velm::llm
