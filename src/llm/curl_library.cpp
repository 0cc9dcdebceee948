#include "llm/curl_library.hpp"

#include <cstdio>
#include <dlfcn.h>

namespace velm::llm {

namespace {

template <typename Fn> bool resolve(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    return out != nullptr;
}

} // namespace

const CurlApi* CurlLibrary::get() {
    std::call_once(m_once, [this] { load(); });
    return m_loaded ? &m_api : nullptr;
}

void CurlLibrary::load() {
    // A bare soname: the same search, and the same file, as a DT_NEEDED entry would get.
    void* handle = dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "language-model formatting unavailable: %s\n", why ? why : m_soname.c_str());
        return;
    }
    using GlobalInit = CURLcode (*)(long);
    GlobalInit global_init = nullptr;
    CurlApi api{};
    bool found = resolve(handle, "curl_global_init", global_init) && resolve(handle, "curl_easy_init", api.easy_init) &&
                 resolve(handle, "curl_easy_setopt", api.easy_setopt) &&
                 resolve(handle, "curl_easy_perform", api.easy_perform) &&
                 resolve(handle, "curl_easy_getinfo", api.easy_getinfo) &&
                 resolve(handle, "curl_easy_cleanup", api.easy_cleanup) &&
                 resolve(handle, "curl_slist_append", api.slist_append) &&
                 resolve(handle, "curl_slist_free_all", api.slist_free_all);
    if (!found) {
        std::fprintf(stderr, "language-model formatting unavailable: %s lacks a function it needs\n",
                     m_soname.c_str());
        return; // the handle stays open: a library that was loaded is never unloaded
    }
    if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        std::fprintf(stderr, "language-model formatting unavailable: curl_global_init failed (%d)\n",
                     static_cast<int>(rc));
        return;
    }
    m_api = api;
    m_loaded = true;
}

CurlLibrary& system_curl() {
    static CurlLibrary library(kCurlSoname);
    return library;
}

} // namespace velm::llm
