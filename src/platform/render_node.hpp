#pragma once

namespace vorlin::platform {

// Whether the system offers a GPU render node (/dev/dri/renderD*): without
// one, GL is drawn in software.
bool has_gpu_render_node();

}  // namespace vorlin::platform
