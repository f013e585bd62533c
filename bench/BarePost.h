#pragma once
// The anchor of the short-exchange rows: one POST made with libcurl alone, a new easy handle
// each time (as the console's one-shot exchange), Basic auth, the reply thrown away.
#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace bench {

inline std::size_t DiscardReply(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// True when the device answered 200.
inline bool BarePost(const std::string& url, const std::string& auth, const std::string& content) {
    CURL* h = curl_easy_init();
    if (!h) return false;
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Basic " + auth).c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, content.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DiscardReply);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && status == 200;
}

}  // namespace bench
