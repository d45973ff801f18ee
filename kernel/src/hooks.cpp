// Where the test support's hooks are installed. Applications install none: every fault point and
// record call then ends at a null check.
#include "tavi_inspect.h"
#include "tavi_internal.h"

namespace tavi_internal {

const tavi_test::kernel_hooks* installed_hooks = nullptr;

}  // namespace tavi_internal

void tavi_test::install_hooks(const kernel_hooks* hooks) {
    tavi_internal::installed_hooks = hooks;
}
