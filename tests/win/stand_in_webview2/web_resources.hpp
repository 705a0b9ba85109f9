#pragma once
// The web-resource request, the program's response and the event arguments that carry both.

#include <string>

#include "com_object.hpp"

namespace stand_in {

struct Request : Object {
    std::wstring uri;
};

struct Response : Object {
    IStream* content = nullptr;
    int status = 0;
    std::wstring reason;
    std::wstring headers;
};

struct ResourceArgs : Object {
    Request* request = nullptr;
    Response* response = nullptr;
};

// What the environment's CreateWebResourceResponse gives; it holds a reference to `content`.
Response* make_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers);

// The arguments of one WebResourceRequested event for a GET of `uri`.
ResourceArgs* make_resource_args(const std::wstring& uri);

// Reads the response's content to its end.
std::string read_content(const Response& response);

}  // namespace stand_in
