#include "runtime/KeltoSdkComponents.h"

#include "runtime/SdkComponents.h"

namespace kelto {

// Apart from the registry, so that code reaching only for the components does not pull the engine in.
const std::shared_ptr<SdkComponents>& KeltoSdkComponents::components() { return SdkComponents::shared(); }

std::shared_ptr<IEasyScheduler> KeltoSdkComponents::scheduler() { return components()->scheduler(); }

}  // namespace kelto
