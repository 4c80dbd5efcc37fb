// libavfilter on Windows: linked statically into the program, so there is nothing to load.
#include "transcode/filter_library.h"

namespace qmv::filters {

const Functions* functions() {
  static const Functions linked{&avfilter_get_by_name,        &avfilter_graph_alloc,
                                &avfilter_graph_alloc_filter, &avfilter_graph_create_filter,
                                &avfilter_graph_config,       &avfilter_graph_free,
                                &avfilter_init_str,           &avfilter_link,
                                &av_buffersrc_add_frame,      &av_buffersink_get_frame};
  return &linked;
}

}  // namespace qmv::filters
