#include "foundation/HttpHelper.h"

#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"

namespace kelto {

const platform::UrlCharacterSet& HttpHelper::queryStringValueCharacterSet() {
  // An id holding "&" or "=" would otherwise split into further parameters: "a&b" goes out as
  // "a%26b". Built once, on first use.
  static const platform::UrlCharacterSet set = platform::UrlCharacterSet::urlQueryAllowed().removing("=&?");
  return set;
}

void HttpHelper::appendAppContext(std::string_view source, platform::UrlRequest& request) {
  if (!request.url()) {
    Tracer::logError(source, "appendAppContext", "url on request does not exist");
    return;
  }
  const std::string url = *request.url();

  std::optional<std::string> newUrl;
  const std::string& appId = SdkAppContext::appId();
  const std::optional<std::string> encodedAppId =
      platform::addingPercentEncoding(appId, queryStringValueCharacterSet());
  if (!encodedAppId) {
    Tracer::logError("HttpHelper", "appendAppContext", "url encoding failed of app id: " + appId);
  } else {
    const std::string& userId = SdkAppContext::userId();
    const std::optional<std::string> encodedUserId =
        platform::addingPercentEncoding(userId, queryStringValueCharacterSet());
    if (!encodedUserId) {
      Tracer::logError("HttpHelper", "appendAppContext", "url encoding failed of user id: " + userId);
    } else {
      newUrl = appendAppContextAlreadyEncoded(url, *encodedAppId, *encodedUserId);
    }
  }

  if (newUrl) {
    request.setUrl(std::move(newUrl));
  } else {
    // The request still goes out, without the two parameters.
    Tracer::logError(source, "appendAppContext", "problems appending app context to url: " + url);
  }
}

std::optional<std::string> HttpHelper::appendAppContextAlreadyEncoded(const std::string& url, const std::string& appId,
                                                                      const std::string& userId) {
  std::optional<platform::UrlComponents> components = platform::UrlComponents::parse(url);
  if (!components) return std::nullopt;
  // An existing query, even an empty one, is kept as it was sent and followed by "&"; the values
  // are already encoded, so nothing is encoded twice.
  std::string query;
  // The query "x=1" with ids A and U becomes "x=1&app_id=A&user_id=U"; without a query the leading
  // "&" is left out.
  if (const auto& existing = components->percentEncodedQuery()) query = *existing + "&";
  query += "app_id=" + appId + "&user_id=" + userId;
  if (!components->setPercentEncodedQuery(std::move(query))) return std::nullopt;
  return components->string();
}

}  // namespace kelto
