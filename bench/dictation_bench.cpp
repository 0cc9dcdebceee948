// Dictation figures: merging 10,000 service results, building one audio frame per 1,280-byte
// chunk, and the latency from a chunk entering the session's queue to its frame arriving at a
// local TLS websocket server (certificate authority made by openssl for the run).

#include "dictation/session.hpp"
#include "dictation/speech_protocol.hpp"
#include "figures.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace velm::dictation;
using Clock = std::chrono::steady_clock;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

struct Row {
    const char* name;
    double value;
    const char* unit;
};
void report(const Row& row) {
    velm::bench::report_figure({.group = "dictation",
                                .name = row.name,
                                .value = row.value,
                                .unit = row.unit,
                                .floor = std::nullopt,
                                .floor_name = {},
                                .goal_max = std::nullopt,
                                .goal_ratio = std::nullopt});
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void bench_merge() {
    std::vector<nlohmann::json> results;
    results.reserve(10000);
    for (int sn = 0; sn < 10000; ++sn) {
        nlohmann::json result = {{"sn", sn}, {"ws", {{{"cw", {{{"w", "a"}}}}}}}};
        // Every tenth result corrects the one before, as the service's dynamic correction does.
        if (sn % 10 == 9)
            result.update({{"pgs", "rpl"}, {"rg", {sn - 1, sn - 1}}});
        results.push_back(std::move(result));
    }
    std::vector<double> per_result;
    auto start = Clock::now();
    SpeechTranscript transcript;
    std::size_t final_bytes = 0;
    for (const auto& result : results) {
        auto t0 = Clock::now();
        auto text = apply_speech_result(transcript, result);
        per_result.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!text) {
            std::printf("merge failed\n");
            return;
        }
        final_bytes = text->size();
    }
    double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf(
        "merge of 10,000 results: %.1f ms total, median %.2f us, p99 %.2f us per result (%zu bytes)\n", total,
        percentile(per_result, 0.5), percentile(per_result, 0.99), final_bytes);
    report({"merge of 10,000 results, total", total, "ms"});
    report({"merge, median per result", percentile(per_result, 0.5), "us"});
    report({"merge, p99 per result", percentile(per_result, 0.99), "us"});
}

void bench_frames() {
    std::vector<std::uint8_t> chunk(1280);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < 20000; ++i) {
        auto t0 = Clock::now();
        std::string text = frame_text(build_speech_frame("5f3a9c21", chunk, i == 0));
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        bytes += text.size();
    }
    std::printf("frame build per 1,280-byte chunk: median %.2f us, p99 %.2f us (%zu bytes per frame)\n",
                percentile(times, 0.5), percentile(times, 0.99), bytes / 20000);
    report({"frame build per 1,280-byte chunk, median", percentile(times, 0.5), "us"});
    report({"frame build per 1,280-byte chunk, p99", percentile(times, 0.99), "us"});
}

bool make_certificates(const std::filesystem::path& dir) {
    std::string d = dir.string();
    auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
    return run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
               "/ca.pem -days 2 -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE") &&
           run("openssl req -new -newkey rsa:2048 -nodes -keyout " + d +
               "/server.key -subj /CN=localhost -out " + d + "/server.csr") &&
           run("printf 'subjectAltName=DNS:localhost\\n' > " + d + "/server.ext") &&
           run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
               "/ca.key -CAcreateserial -days 2 -sha256 -extfile " + d + "/server.ext -out " + d +
               "/server.pem");
}

void bench_latency() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-bench-tls-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
    if (!make_certificates(dir)) {
        std::printf("chunk-to-frame latency: openssl failed\n");
        return;
    }
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);

    net::io_context io;
    ssl::context context(ssl::context::tls_server);
    context.use_certificate_chain_file((dir / "server.pem").string());
    context.use_private_key_file((dir / "server.key").string(), ssl::context::pem);
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    unsigned short port = acceptor.local_endpoint().port();
    constexpr int chunks = 200;
    std::mutex mutex;
    std::vector<Clock::time_point> received;
    std::thread server([&] {
        beast::error_code ec;
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), context);
        ws.next_layer().handshake(ssl::stream_base::server, ec);
        ws.accept(ec);
        for (;;) {
            beast::flat_buffer buffer;
            ws.read(buffer, ec);
            if (ec)
                return;
            std::string text = beast::buffers_to_string(buffer.data());
            if (text == k_last_frame) {
                ws.text(true);
                ws.write(
                    net::buffer(std::string(
                        R"({"code":0,"data":{"status":2,"result":{"sn":0,"ws":[{"cw":[{"w":"ok"}]}]}}})")),
                    ec);
                ws.read(buffer, ec);
                return;
            }
            std::lock_guard<std::mutex> hold(mutex);
            received.push_back(Clock::now());
        }
    });

    auto state = std::make_shared<DictationState>();
    auto signals = std::make_shared<SessionSignals>();
    auto session = std::make_unique<DictationSession>();
    session->id = "bench";
    session->audio_tx = std::make_unique<AudioSender>(signals);
    state->session = std::move(session);
    std::vector<Clock::time_point> pushed;
    std::string last_status;
    std::mutex status_mutex;
    std::condition_variable recording;
    bool is_recording = false;

    SessionTask task;
    task.session_id = "bench";
    task.credentials = Credentials{"app", "key", "secret"};
    task.signals = signals;
    task.state = state;
    task.host = "localhost:" + std::to_string(port);
    task.transport = make_tls_speech_transport;
    task.emit = [&](const DictationUpdate& update) {
        std::lock_guard<std::mutex> hold(status_mutex);
        last_status = update.status;
        if (update.status == "recording")
            is_recording = true;
        recording.notify_all();
    };
    std::thread runner([&] { run_dictation_session(std::move(task)); });
    {
        std::unique_lock<std::mutex> hold(status_mutex);
        recording.wait_for(hold, std::chrono::seconds(10),
                           [&] { return is_recording || !last_status.empty(); });
    }
    for (int i = 0; i < chunks; ++i) {
        pushed.push_back(Clock::now());
        (void)signals->push_audio(std::vector<std::uint8_t>(1280, static_cast<std::uint8_t>(i)));
        // The page sends one chunk per 40 ms of audio; a quarter of that keeps the run short.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)signals->push_end();
    runner.join();
    acceptor.close();
    server.join();
    std::vector<double> latency;
    for (std::size_t i = 0; i < std::min(pushed.size(), received.size()); ++i)
        latency.push_back(std::chrono::duration<double, std::milli>(received[i] - pushed[i]).count());
    std::printf(
        "chunk-to-frame latency on the local TLS server: median %.3f ms, p99 %.3f ms (%zu of %d frames, last "
        "event %s)\n",
        percentile(latency, 0.5), percentile(latency, 0.99), latency.size(), chunks, last_status.c_str());
    report({"chunk-to-frame latency (local TLS), median", percentile(latency, 0.5), "ms"});
    report({"chunk-to-frame latency (local TLS), p99", percentile(latency, 0.99), "ms"});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

int main() {
    bench_merge();
    bench_frames();
    bench_latency();
    return 0;
}
