// libavfilter opened with dlopen at its first use, by the file name of the major version it was built
// against, so that the program's start never loads it.
#include <memory>

#include "decode/library_module.h"
#include "transcode/filter_library.h"

extern "C" {
#include <libavfilter/version.h>
#include <libavutil/macros.h>
}

namespace qmv::filters {
namespace {

struct ModuleClose {
  void operator()(void* module) const { library_module::close(module); }
};

// Held until the process ends: a filter graph may be freed as late as a static destructor.
struct Loaded {
  std::unique_ptr<void, ModuleClose> module;
  Functions functions{};
  bool complete = false;
};

template <typename Function>
bool bind(void* module, const char* name, Function& out) {
  out = reinterpret_cast<Function>(library_module::symbol(module, name));
  return out != nullptr;
}

Loaded load() {
  Loaded loaded;
  loaded.module.reset(library_module::open("libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR)));
  void* m = loaded.module.get();
  if (m == nullptr) return loaded;
  Functions& f = loaded.functions;
  loaded.complete = bind(m, "avfilter_get_by_name", f.getByName) &&
                    bind(m, "avfilter_graph_alloc", f.graphAlloc) &&
                    bind(m, "avfilter_graph_alloc_filter", f.graphAllocFilter) &&
                    bind(m, "avfilter_graph_create_filter", f.graphCreateFilter) &&
                    bind(m, "avfilter_graph_config", f.graphConfig) &&
                    bind(m, "avfilter_graph_free", f.graphFree) && bind(m, "avfilter_init_str", f.initStr) &&
                    bind(m, "avfilter_link", f.link) && bind(m, "av_buffersrc_add_frame", f.sourceAddFrame) &&
                    bind(m, "av_buffersink_get_frame", f.sinkGetFrame);
  return loaded;
}

}  // namespace

const Functions* functions() {
  static const Loaded loaded = load();
  return loaded.complete ? &loaded.functions : nullptr;
}

}  // namespace qmv::filters
