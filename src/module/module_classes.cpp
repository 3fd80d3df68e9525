#include "module/class_table.h"

namespace tacemo {

// The shipped class table. Its row arrives with the renderer.
const ClassTable ModuleClassTable = {nullptr, 0};

}  // namespace tacemo
