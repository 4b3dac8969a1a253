#include "runtime/KeltoSdkAccess.h"

#include "runtime/SdkComponents.h"

namespace kelto {

// The process graph as the facade sees it, apart from the registry so that a host reaching only
// for the components does not pull the engine in.
const std::shared_ptr<SdkComponents>& KeltoSdkAccess::components() { return SdkComponents::shared(); }

std::shared_ptr<IEasyScheduler> KeltoSdkAccess::scheduler() { return components()->scheduler(); }

}  // namespace kelto
