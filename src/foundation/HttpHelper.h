#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Http.h"
#include "platform/UrlComponents.h"

namespace kelto {

// Tags requests to the services with the application context.
struct HttpHelper {
  HttpHelper() = delete;

  // The characters that stay unescaped in a query value: those allowed in a URL query less
  // "=", "&" and "?".
  static const platform::UrlCharacterSet& queryStringValueCharacterSet();

  // Appends "app_id" and "user_id" (each percent-encoded once) after any existing query of the
  // request's URL. A failure is logged under the source and leaves the request as it was.
  static void appendAppContext(std::string_view source, platform::UrlRequest& request);

 private:
  static std::optional<std::string> appendAppContextAlreadyEncoded(const std::string& url, const std::string& appId,
                                                                   const std::string& userId);
};

}  // namespace kelto
