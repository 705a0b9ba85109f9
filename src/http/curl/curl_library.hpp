#pragma once
// libcurl, loaded when the first request is made instead of with the program. Linked in, libcurl and the
// TLS, LDAP, SSH and RTMP libraries under it (thirteen files) are mapped and relocated before main:
// about 8 ms of every start, on the way to the window, for a library that the update check needs only
// after the window is up, and never when the check is switched off.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace dunekit::http {

// The libcurl functions this client calls, with their own types from curl.h.
struct CurlLibrary {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_strerror) url_strerror;
    decltype(&curl_free) free;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_version_info) version_info;
};

// The library, loaded and globally initialised once, on whichever thread asks first; later calls return
// the same result. Fails with the loader's own words when libcurl is missing or lacks a function.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace dunekit::http
