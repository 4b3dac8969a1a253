#include "kelto/KeltoSdk.h"

#include "runtime/SdkComponents.h"

namespace kelto {

// The facade's view of the process graph, apart from the registry so that a host reaching only
// for the components does not pull the engine in.
const std::shared_ptr<SdkComponents>& KeltoSdk::components() { return SdkComponents::shared(); }

std::shared_ptr<IEasyScheduler> KeltoSdk::scheduler() { return components()->scheduler(); }

}  // namespace kelto
