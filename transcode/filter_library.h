// libavfilter, reached through a table loaded at its first use: the library and the thirty-odd libraries it
// brings would cost every start of the program about 18 ms of processor time (a pass-through conversion
// uses no filter), and only captions and mosaics need it. Each platform's half its own file
// (filter_library_posix.cpp: dlopen; filter_library_windows.cpp: the statically linked functions).
#pragma once

#include <cstdint>  // UINT64_C, which libavutil's headers need from C++

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
}

namespace qmv::filters {

struct Functions {
  decltype(&avfilter_get_by_name) getByName;
  decltype(&avfilter_graph_alloc) graphAlloc;
  decltype(&avfilter_graph_alloc_filter) graphAllocFilter;
  decltype(&avfilter_graph_create_filter) graphCreateFilter;
  decltype(&avfilter_graph_config) graphConfig;
  decltype(&avfilter_graph_free) graphFree;
  decltype(&avfilter_init_str) initStr;
  decltype(&avfilter_link) link;
  decltype(&av_buffersrc_add_frame) sourceAddFrame;
  decltype(&av_buffersink_get_frame) sinkGetFrame;
};

// The library's functions, loaded on the first call (thread-safe, once per process); null when the library
// or one of its functions is missing: then no filter is available.
const Functions* functions();

// The same calls as libavfilter's; without the library, no filter is found, nothing is allocated, and the
// others fail with ENOSYS.
inline const AVFilter* getByName(const char* name) {
  const Functions* f = functions();
  return f ? f->getByName(name) : nullptr;
}
inline AVFilterGraph* graphAlloc() {
  const Functions* f = functions();
  return f ? f->graphAlloc() : nullptr;
}
inline AVFilterContext* graphAllocFilter(AVFilterGraph* graph, const AVFilter* filter, const char* name) {
  const Functions* f = functions();
  return f ? f->graphAllocFilter(graph, filter, name) : nullptr;
}
inline int graphCreateFilter(AVFilterContext** context, const AVFilter* filter, const char* name,
                             const char* args, void* opaque, AVFilterGraph* graph) {
  const Functions* f = functions();
  return f ? f->graphCreateFilter(context, filter, name, args, opaque, graph) : AVERROR(ENOSYS);
}
inline int graphConfig(AVFilterGraph* graph, void* log) {
  const Functions* f = functions();
  return f ? f->graphConfig(graph, log) : AVERROR(ENOSYS);
}
// Only a graph that graphAlloc made reaches here, so the library is loaded.
inline void graphFree(AVFilterGraph** graph) {
  if (const Functions* f = functions()) f->graphFree(graph);
}
inline int initStr(AVFilterContext* context, const char* args) {
  const Functions* f = functions();
  return f ? f->initStr(context, args) : AVERROR(ENOSYS);
}
inline int link(AVFilterContext* from, unsigned fromPad, AVFilterContext* to, unsigned toPad) {
  const Functions* f = functions();
  return f ? f->link(from, fromPad, to, toPad) : AVERROR(ENOSYS);
}
inline int sourceAddFrame(AVFilterContext* source, AVFrame* frame) {
  const Functions* f = functions();
  return f ? f->sourceAddFrame(source, frame) : AVERROR(ENOSYS);
}
inline int sinkGetFrame(AVFilterContext* sink, AVFrame* frame) {
  const Functions* f = functions();
  return f ? f->sinkGetFrame(sink, frame) : AVERROR(ENOSYS);
}

}  // namespace qmv::filters
