/*
 * Adapts an AssetAnswer to GIO by way of a small GObject class. asset_body_stream creates the
 * object and gives it the answer, reads are forwarded to that answer, and finalize deletes it when
 * the last reference goes.
 */
#include "app/shell/stream_body.h"

#include <new>

struct _MelodaneAssetStream {
    // Must stay first, since GObject casts between the instance and its parent.
    GInputStream parent_instance;
    // A pointer, because GObject allocates instances without running C++ constructors or
    // destructors.
    melodane::AssetAnswer* answer;
};

// GLib's type macros expand to C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DECLARE_FINAL_TYPE(MelodaneAssetStream, melodane_asset_stream, MELODANE, ASSET_STREAM,
                     GInputStream)
G_DEFINE_TYPE(MelodaneAssetStream, melodane_asset_stream, G_TYPE_INPUT_STREAM)
#pragma GCC diagnostic pop

namespace {

gssize read_body(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = MELODANE_ASSET_STREAM(stream);
    const int64_t got = self->answer->read(static_cast<char*>(buffer), count);
    if (got < 0) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the file could not be read");
        return -1;
    }
    // Zero tells GIO that the stream has ended; a short count is allowed.
    return static_cast<gssize>(got);
}

void finalize(GObject* object) {
    delete MELODANE_ASSET_STREAM(object)->answer;
    G_OBJECT_CLASS(melodane_asset_stream_parent_class)->finalize(object);
}

}  // namespace

static void melodane_asset_stream_class_init(MelodaneAssetStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    // GInputStream's default asynchronous read calls this on a worker thread.
    G_INPUT_STREAM_CLASS(klass)->read_fn = read_body;
}

static void melodane_asset_stream_init(MelodaneAssetStream* self) {
    self->answer = nullptr;
}

namespace melodane::shell {

GInputStream* asset_body_stream(AssetAnswer answer) {
    auto* stream = MELODANE_ASSET_STREAM(g_object_new(melodane_asset_stream_get_type(), nullptr));
    stream->answer = new AssetAnswer(std::move(answer));
    return G_INPUT_STREAM(stream);
}

}  // namespace melodane::shell
