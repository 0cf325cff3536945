#include "zolib/winsock.h"

namespace zolib {

int StartupWinsock() {
    return 0;
}

} // namespace zolib
