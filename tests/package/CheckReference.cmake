# cmake -DBUILD_DIR=... -P CheckReference.cmake: builds the API reference (any Doxygen warning
# fails it), then reads two pages as a host would: a header's example shows as code, and a
# constructor only the library can call is not listed.
include(${CMAKE_CURRENT_LIST_DIR}/Step.cmake)
step("reference" ${CMAKE_COMMAND} --build ${BUILD_DIR} --target kelto_docs)
set(html ${BUILD_DIR}/docs/html)
file(READ ${html}/classkelto_1_1PlatformLifetime.html lifetime)
if(NOT lifetime MATCHES "<pre class=\"fragment\">MyLoop loop;")
  message(FATAL_ERROR "the PlatformLifetime page does not show its example as code")
endif()
file(READ ${html}/classkelto_1_1FixStreamLocationPlatform.html fixStream)
if(fixStream MATCHES "Tag")
  message(FATAL_ERROR "the FixStreamLocationPlatform page lists the constructor only create() calls")
endif()
