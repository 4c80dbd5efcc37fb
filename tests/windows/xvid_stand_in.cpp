// A stand-in xvidcore.dll for testing the Windows build under Wine, where no Xvid library can be had: the
// two entry points the video decoder binds, over libavcodec's MPEG-4 Part 2 decoder. Pictures come out as
// libavcodec decodes them, not bit-exact to Xvid's; for what needs a decoder at all (snapshot), not for
// comparing decoded pixels. Never shipped.
#include <xvid.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "transcode/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

struct Instance {
  qmv::ff::CodecContext context;
  qmv::ff::Frame frame{av_frame_alloc()};
  qmv::ff::Packet packet{av_packet_alloc()};
  qmv::ff::Sws scaler;
  std::vector<uint8_t> header;  // a stream header fed alone, sent with the next picture
};

// A stream header: it starts with a video object start code (00 00 01 00..1F).
bool isStreamHeader(const uint8_t* data, int length) {
  return length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] < 0x20;
}

int create(xvid_dec_create_t* params) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (params == nullptr || codec == nullptr) return XVID_ERR_FAIL;
  av_log_set_level(AV_LOG_ERROR);  // this library's own copy of libavutil; Xvid prints nothing
  auto* instance = new (std::nothrow) Instance;
  if (instance == nullptr || !instance->frame || !instance->packet) {
    delete instance;
    return XVID_ERR_MEMORY;
  }
  // The stream header comes in-band, as the first bitstream; libavcodec reads it there as Xvid does.
  instance->context.reset(avcodec_alloc_context3(codec));
  if (!instance->context) {
    delete instance;
    return XVID_ERR_MEMORY;
  }
  instance->context->thread_count = 1;
  instance->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(instance->context.get(), codec, nullptr) < 0) {
    delete instance;
    return XVID_ERR_FAIL;
  }
  params->handle = instance;
  return 0;
}

int decode(Instance* m, xvid_dec_frame_t* frame) {
  if (m == nullptr || frame == nullptr || frame->length < 0) return XVID_ERR_FAIL;
  const auto* bitstream = static_cast<const uint8_t*>(frame->bitstream);
  // The recorder's header ends in the first bytes of a VOP, which Xvid passes over and libavcodec refuses:
  // the part before the VOP start code is kept and sent with the next picture.
  if (isStreamHeader(bitstream, frame->length)) {
    static constexpr uint8_t kVopStart[] = {0, 0, 1, 0xB6};
    const uint8_t* end = bitstream + frame->length;
    m->header.assign(bitstream, std::search(bitstream, end, std::begin(kVopStart), std::end(kVopStart)));
    return frame->length;
  }
  const int size = int(m->header.size()) + frame->length;
  if (av_new_packet(m->packet.get(), size) < 0) return XVID_ERR_MEMORY;
  std::copy(m->header.begin(), m->header.end(), m->packet->data);
  std::memcpy(m->packet->data + m->header.size(), bitstream, std::size_t(frame->length));
  m->header.clear();
  const int sent = avcodec_send_packet(m->context.get(), m->packet.get());
  av_packet_unref(m->packet.get());
  if (sent < 0) return XVID_ERR_FAIL;
  if (avcodec_receive_frame(m->context.get(), m->frame.get()) < 0) return frame->length;  // no picture yet
  AVFrame* f = m->frame.get();
  if (frame->output.csp != XVID_CSP_BGRA || frame->output.plane[0] == nullptr ||
      f->width * 4 > frame->output.stride[0]) {
    av_frame_unref(f);
    return XVID_ERR_FORMAT;
  }
  m->scaler.reset(sws_getCachedContext(m->scaler.release(), f->width, f->height, AVPixelFormat(f->format),
                                       f->width, f->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr));
  if (!m->scaler) {
    av_frame_unref(f);
    return XVID_ERR_FAIL;
  }
  uint8_t* planes[1] = {static_cast<uint8_t*>(frame->output.plane[0])};
  const int strides[1] = {frame->output.stride[0]};
  sws_scale(m->scaler.get(), f->data, f->linesize, 0, f->height, planes, strides);
  av_frame_unref(f);
  return frame->length;
}

}  // namespace

extern "C" __declspec(dllexport) int xvid_global(void*, int operation, void*, void*) {
  return operation == XVID_GBL_INIT ? 0 : XVID_ERR_FAIL;
}

extern "C" __declspec(dllexport) int xvid_decore(void* handle, int operation, void* param1, void*) {
  switch (operation) {
    case XVID_DEC_CREATE:
      return create(static_cast<xvid_dec_create_t*>(param1));
    case XVID_DEC_DECODE:
      return decode(static_cast<Instance*>(handle), static_cast<xvid_dec_frame_t*>(param1));
    case XVID_DEC_DESTROY:
      delete static_cast<Instance*>(handle);
      return 0;
    default:
      return XVID_ERR_FAIL;
  }
}
