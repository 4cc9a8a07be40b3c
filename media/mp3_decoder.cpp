#include "media/mp3_decoder.h"

#include "base/text.h"
#include "base/unique_fd.h"
#include "files/file_io.h"

#include <mpg123.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace melodane {
namespace {

// The input is read in blocks of this size and fed to the decoder.
constexpr size_t kReadBlock = 8192;

// Only a regular file is decoded, and only as far as it was long when opened: a device such as
// /dev/zero never ends, and a FIFO would block the open until a writer came. A file beyond the
// bound of the read commands is refused before any of it is decoded.
Result<std::unique_ptr<UniqueFd>> open_input(const std::string& path, uint64_t& size) {
    Result<OpenedFile> file = open_bounded_file(path);
    if (!file) return Error{file.error()};
    size = file->size;
    return std::make_unique<UniqueFd>(std::move(file->fd));
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// A feed-mode decoder that gives 16-bit samples at the stream's own rate and channel count,
// treats the Info frame as audio, trims nothing and searches the whole input for frames.
Result<Mpg123Handle> create_decoder() {
    int error = MPG123_OK;
    Mpg123Handle handle(mpg123_new(nullptr, &error));
    if (!handle) return Error{mpg123_plain_strerror(error)};
    mpg123_handle* h = handle.get();
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0.0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0.0);
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) {
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_feed(h) != MPG123_OK) return Error{mpg123_strerror(h)};
    return handle;
}

class FeedDecoder {
  public:
    FeedDecoder(mpg123_handle* handle, int fd, uint64_t file_size)
        : m_handle(handle), m_fd(fd), m_file_size(file_size) {}

    Mp3DecodeOutcome run(const Mp3FrameSink& sink) {
        Mp3DecodeOutcome outcome;
        Mp3Frame frame;
        for (;;) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int code = mpg123_decode_frame(m_handle, &number, &audio, &bytes);
            if (code == MPG123_NEED_MORE) {
                if (auto stop = feed()) {
                    outcome.stop = stop->first;
                    outcome.message = std::move(stop->second);
                    return outcome;
                }
                if (m_ended) return outcome;
            } else if (code == MPG123_NEW_FORMAT) {
                read_format(frame);
            } else if (code == MPG123_OK) {
                if (bytes == 0) continue;
                frame.samples =
                    std::span(reinterpret_cast<const int16_t*>(audio), bytes / sizeof(int16_t));
                frame.index = outcome.frames++;
                frame.estimated_values = estimate_values(frame);
                sink(frame);
            } else if (code == MPG123_DONE) {
                return outcome;
            } else {
                outcome.stop = Mp3DecodeStop::DecoderError;
                outcome.message = mpg123_strerror(m_handle);
                return outcome;
            }
        }
    }

  private:
    // Reads the next block into the decoder. Returns why decoding must stop, if it must; sets
    // m_ended when the input is used up.
    std::optional<std::pair<Mp3DecodeStop, std::string>> feed() {
        if (m_read >= m_file_size) {
            m_ended = true;
            return std::nullopt;
        }
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(m_block.size(), m_file_size - m_read));
        ssize_t got = 0;
        do {
            got = ::read(m_fd, m_block.data(), want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return std::pair{Mp3DecodeStop::ReadError, system_error_text(errno)};
        if (got == 0) {
            m_ended = true;
            return std::nullopt;
        }
        m_read += static_cast<uint64_t>(got);
        if (mpg123_feed(m_handle, m_block.data(), static_cast<size_t>(got)) != MPG123_OK) {
            return std::pair{Mp3DecodeStop::DecoderError, std::string(mpg123_strerror(m_handle))};
        }
        return std::nullopt;
    }

    uint64_t estimate_values(const Mp3Frame& frame) {
        const off_t position = mpg123_framepos(m_handle);
        if (frame.index == 0) m_first_position = position;
        if (frame.index == 0 || position <= m_first_position) return 0;
        const double bytes_per_frame =
            static_cast<double>(position - m_first_position) / static_cast<double>(frame.index);
        const double frames = static_cast<double>(m_file_size) / bytes_per_frame;
        return static_cast<uint64_t>(frames * static_cast<double>(frame.samples.size()));
    }

    void read_format(Mp3Frame& frame) {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(m_handle, &rate, &channels, &encoding);
        frame.sample_rate = static_cast<uint32_t>(rate);
        frame.channels = static_cast<uint8_t>(channels);
    }

    mpg123_handle* m_handle;
    int m_fd;
    uint64_t m_file_size;
    uint64_t m_read = 0;
    off_t m_first_position = 0;
    bool m_ended = false;
    std::array<unsigned char, kReadBlock> m_block{};
};

}  // namespace

Result<Mp3DecodeOutcome> decode_mp3_file(const std::string& path, const Mp3FrameSink& sink) {
    uint64_t size = 0;
    auto file = open_input(path, size);
    if (!file) return Error{file.error()};
    auto decoder = create_decoder();
    if (!decoder) {
        return Mp3DecodeOutcome{Mp3DecodeStop::DecoderError, decoder.error(), 0};
    }
    FeedDecoder feeder(decoder->get(), (*file)->get(), size);
    return feeder.run(sink);
}

}  // namespace melodane
