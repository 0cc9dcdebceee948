#include "shell/asset_stream.hpp"

#include <algorithm>

namespace velm::shell {

namespace {

// The most of a local file held in memory at once while the asset scheme serves it.
constexpr std::int64_t k_asset_read_buffer = 1 << 20;
// Reads answered in one turn of the main loop. WebKit asks for the next piece from the answer to
// the last, and an asynchronous read answered from memory still waits for the next turn: one turn
// of a busy main loop for each of the 4,000 pieces of a 4K screen picture.
constexpr int k_asset_pieces_per_turn = 64;
// ...and no more of them than fit this many microseconds.
constexpr gint64 k_asset_turn_budget_us = 4000;

// The answer to one read of the asset stream.
struct VelmPieceResult {
    GObject parent;
    GObject* source;
    gpointer user_data;
    gssize count;
    GError* error;
};
struct VelmPieceResultClass {
    GObjectClass parent_class;
};
void velm_piece_result_iface_init(GAsyncResultIface* iface);
G_DEFINE_TYPE_WITH_CODE(VelmPieceResult, velm_piece_result, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, velm_piece_result_iface_init))

void piece_result_finalize(GObject* object) {
    auto* result = reinterpret_cast<VelmPieceResult*>(object);
    g_clear_object(&result->source);
    g_clear_error(&result->error);
    G_OBJECT_CLASS(velm_piece_result_parent_class)->finalize(object);
}
void velm_piece_result_class_init(VelmPieceResultClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = piece_result_finalize;
}
void velm_piece_result_init(VelmPieceResult* result) {
    result->source = nullptr;
    result->user_data = nullptr;
    result->count = 0;
    result->error = nullptr;
}
void velm_piece_result_iface_init(GAsyncResultIface* iface) {
    iface->get_user_data = [](GAsyncResult* result) -> gpointer {
        return reinterpret_cast<VelmPieceResult*>(result)->user_data;
    };
    iface->get_source_object = [](GAsyncResult* result) -> GObject* {
        GObject* source = reinterpret_cast<VelmPieceResult*>(result)->source;
        return source ? G_OBJECT(g_object_ref(source)) : nullptr;
    };
    iface->is_tagged = [](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}

// A local file for the asset scheme: read through a buffer of up to 1 MiB, in pieces of at most
// k_asset_piece bytes, up to k_asset_pieces_per_turn of them answered in one turn.
struct VelmAssetStream {
    GInputStream parent;
    GInputStream* inner; // a GBufferedInputStream over the file
    // The read waiting for its answer (WebKit keeps one at a time).
    bool waiting;
    void* buffer;
    gsize count;
    int priority;
    GCancellable* cancellable;
    GAsyncReadyCallback callback;
    gpointer user_data;
    bool serving; // within serve_reads(): a new read is answered by its loop
};
struct VelmAssetStreamClass {
    GInputStreamClass parent_class;
};
G_DEFINE_TYPE(VelmAssetStream, velm_asset_stream, G_TYPE_INPUT_STREAM)

VelmAssetStream* asset_stream_of(gpointer stream) {
    return reinterpret_cast<VelmAssetStream*>(stream);
}

// Answers the waiting read with `count` bytes (0 at the end) or `error` (taken).
void answer_read(VelmAssetStream* stream, gssize count, GError* error) {
    auto* result = static_cast<VelmPieceResult*>(g_object_new(velm_piece_result_get_type(), nullptr));
    result->source = G_OBJECT(g_object_ref(stream));
    result->user_data = stream->user_data;
    result->count = count;
    result->error = error;
    GAsyncReadyCallback callback = stream->callback;
    stream->waiting = false;
    stream->callback = nullptr;
    g_clear_object(&stream->cancellable);
    callback(G_OBJECT(stream), G_ASYNC_RESULT(result), result->user_data);
    g_object_unref(result);
}

void schedule_read(VelmAssetStream* stream);

// Answers the waiting read, and the ones its answers ask for, from the buffer.
void serve_reads(VelmAssetStream* stream) {
    g_object_ref(stream);
    stream->serving = true;
    const gint64 started = g_get_monotonic_time();
    for (int i = 0; i < k_asset_pieces_per_turn && stream->waiting; ++i) {
        // The windows are drawn and answered on this loop too: a turn never takes longer than this.
        if (i > 0 && g_get_monotonic_time() - started > k_asset_turn_budget_us)
            break;
        GError* error = nullptr;
        if (g_cancellable_set_error_if_cancelled(stream->cancellable, &error)) {
            answer_read(stream, -1, error);
            continue;
        }
        gsize available = g_buffered_input_stream_get_available(G_BUFFERED_INPUT_STREAM(stream->inner));
        if (available == 0)
            break;
        // No more than the buffer holds, so the read never waits for the file.
        gssize read =
            g_input_stream_read(stream->inner, stream->buffer,
                                std::min({stream->count, k_asset_piece, available}), nullptr, &error);
        answer_read(stream, read, read < 0 ? error : nullptr);
    }
    stream->serving = false;
    if (stream->waiting)
        schedule_read(stream);
    g_object_unref(stream);
}

void buffer_filled(GObject* inner, GAsyncResult* result, gpointer data) {
    auto* stream = asset_stream_of(data);
    GError* error = nullptr;
    gssize filled = g_buffered_input_stream_fill_finish(G_BUFFERED_INPUT_STREAM(inner), result, &error);
    if (stream->waiting) {
        if (filled <= 0)
            answer_read(stream, filled, error);
        else
            serve_reads(stream);
    } else {
        g_clear_error(&error);
    }
    g_object_unref(stream);
}

// The next turn answers the waiting read: from the buffer, or once the buffer was filled.
void schedule_read(VelmAssetStream* stream) {
    if (g_buffered_input_stream_get_available(G_BUFFERED_INPUT_STREAM(stream->inner)) > 0 ||
        g_cancellable_is_cancelled(stream->cancellable)) {
        g_idle_add_full(
            stream->priority,
            [](gpointer data) -> gboolean {
                serve_reads(asset_stream_of(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(stream), g_object_unref);
        return;
    }
    g_buffered_input_stream_fill_async(G_BUFFERED_INPUT_STREAM(stream->inner), -1, stream->priority,
                                       stream->cancellable, buffer_filled, g_object_ref(stream));
}

gssize asset_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                         GError** error) {
    return g_input_stream_read(asset_stream_of(stream)->inner, buffer, std::min(count, k_asset_piece),
                               cancellable, error);
}

void asset_stream_read_async(GInputStream* base, void* buffer, gsize count, int priority,
                             GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    VelmAssetStream* stream = asset_stream_of(base);
    stream->waiting = true;
    stream->buffer = buffer;
    stream->count = count;
    stream->priority = priority;
    stream->cancellable = cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr;
    stream->callback = callback;
    stream->user_data = data;
    if (!stream->serving)
        schedule_read(stream);
}

gssize asset_stream_read_finish(GInputStream*, GAsyncResult* base, GError** error) {
    auto* result = reinterpret_cast<VelmPieceResult*>(base);
    if (result->error) {
        g_propagate_error(error, g_error_copy(result->error));
        return -1;
    }
    return result->count;
}

gboolean asset_stream_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
    GInputStream* inner = asset_stream_of(stream)->inner;
    return inner == nullptr || g_input_stream_close(inner, cancellable, error);
}

void asset_stream_dispose(GObject* object) {
    // The parent closes the stream, which closes the file, before it is let go.
    G_OBJECT_CLASS(velm_asset_stream_parent_class)->dispose(object);
    g_clear_object(&asset_stream_of(object)->inner);
    g_clear_object(&asset_stream_of(object)->cancellable);
}

void velm_asset_stream_class_init(VelmAssetStreamClass* klass) {
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = asset_stream_read;
    input->read_async = asset_stream_read_async;
    input->read_finish = asset_stream_read_finish;
    input->close_fn = asset_stream_close;
    G_OBJECT_CLASS(klass)->dispose = asset_stream_dispose;
}

void velm_asset_stream_init(VelmAssetStream* stream) {
    stream->inner = nullptr;
    stream->waiting = false;
    stream->buffer = nullptr;
    stream->count = 0;
    stream->priority = G_PRIORITY_DEFAULT;
    stream->cancellable = nullptr;
    stream->callback = nullptr;
    stream->user_data = nullptr;
    stream->serving = false;
}

} // namespace

GInputStream* asset_file_stream(GInputStream* file, std::int64_t size) {
    gsize buffer_size = static_cast<gsize>(std::clamp<std::int64_t>(size, 8192, k_asset_read_buffer));
    auto* stream = static_cast<VelmAssetStream*>(g_object_new(velm_asset_stream_get_type(), nullptr));
    stream->inner = g_buffered_input_stream_new_sized(file, buffer_size);
    return G_INPUT_STREAM(stream);
}

} // namespace velm::shell
