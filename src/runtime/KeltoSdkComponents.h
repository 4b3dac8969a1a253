#pragma once

#include <memory>

namespace kelto {

class IEasyScheduler;
class SdkComponents;

// The facade's process-wide sensing components and alarm scheduler, built at the first use. They
// stay inside the library: a host reaches them only through the recipes it registers.
struct KeltoSdkComponents {
  KeltoSdkComponents() = delete;

  static const std::shared_ptr<SdkComponents>& components();
  static std::shared_ptr<IEasyScheduler> scheduler();
};

}  // namespace kelto
