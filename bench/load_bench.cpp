// Load figures against a running server on 127.0.0.1:8080 (bench/load.sh
// starts it): latencies of gateway add_device messages at once, of a mixed
// load (and the largest size of the WAL under it), of GET /api/devices/stats
// while DRPR polls many fake boards, and of node creations during a simulator
// pass; the server's threads from /proc.
// Usage: load_bench add_device|mixed|wal|drpr|mesh SERVER_PID WORKDIR [COUNT]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ApiClient;
using velmora::test::ApiReply;
using velmora::text::Format;
using Clock = std::chrono::steady_clock;

// Goes into each message that AdapterMessage builds. The server has to accept this key, or those
// messages are counted as refused or as errors.
constexpr std::string_view kKey = "bench-adapter-key";

// Collects durations from many threads under one mutex. The mutex also means that an object can be
// neither copied nor moved.
struct Latencies {
  std::mutex mu;
  std::vector<double> ms;
  void Add(Clock::time_point since) {
    // The time is taken before the lock, so waiting for other threads to store their samples does
    // not lengthen this one.
    const double taken = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    std::lock_guard lock(mu);
    ms.push_back(taken);
  }
  void Print(std::string_view what) {
    std::lock_guard lock(mu);
    // The percentiles below are read by position, which needs sorted samples. Sorting in place is
    // fine, as later samples would just be appended and sorted by the next call.
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
      std::printf("%s: no samples\n", std::string(what).c_str());
      return;
    }
    // Takes the sample at position q * n, rounded down: with 400 samples p50 is ms[200] and p99 is
    // ms[396]. The cap keeps the index inside the vector, and the empty case has already returned.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("%s: n=%zu p50=%.1f ms p99=%.1f ms max=%.1f ms\n", std::string(what).c_str(),
                ms.size(), at(0.5), at(0.99), ms.back());
  }
};

// Reads the count from the process's status file. The result is 0 when the file cannot be opened,
// for example because the process has ended. std::stoul skips the blanks before the number.
std::size_t ThreadsOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Works like ThreadsOf. std::stoul stops at the unit after the number, which is already in KiB.
std::size_t ResidentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// A file that cannot be opened gives an empty string, so a loop that counts lines in a log sees 0
// and goes on waiting.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Both arguments go in as ready JSON text, without escaping. parameters is a whole object, and
// fields is one or more members without braces, such as "device_id":"x". It must not be empty,
// because a comma stands before it.
std::string AdapterMessage(std::string_view operation, std::string_view fields,
                           std::string_view parameters) {
  return Format(
      R"({"type":"command","operation":"%s","request_id":"bench","api_key":"%s","parameters":%s,%s})",
      operation, kKey, parameters, fields);
}

// Status 200 alone is not enough: the body must also hold success as a boolean true. The type is
// checked before the value is read.
bool Succeeded(const ApiReply& reply) {
  const velmora::text::Value json = reply.Json();
  const velmora::text::Value* success = json.Find("success");
  return reply.status == 200 && success && success->is_bool() && success->as_bool();
}

// Runs work once per client, each on its own thread with its index, and returns when all have
// ended. Each thread gets its own copy of work, but what a lambda captured by reference is shared,
// so it has to be atomic, locked or written by one client only. The joins keep the caller's locals
// alive for as long as the threads use them.
template <class F>
void OnClients(int clients, F work) {
  std::vector<std::thread> threads;
  for (int client = 0; client < clients; ++client) threads.emplace_back(work, client);
  for (auto& thread : threads) thread.join();
}

// Returns the ID from the reply, or 0 when there is no numeric one. The pointers lead into json,
// which therefore has to stay a named local.
std::uint64_t AddDevice(const ApiClient& api, std::string_view node_id, std::string_view board_type,
                        std::string_view ip) {
  const ApiReply created = api.Post("/api/devices", velmora::text::JsonObject()
                                                        .Add("node_id", node_id)
                                                        .Add("name", node_id)
                                                        .Add("type", "radio")
                                                        .Add("board_type", board_type)
                                                        .Add("ip", ip)
                                                        .str());
  const velmora::text::Value json = created.Json();
  const velmora::text::Value* device = json.Find("device");
  const velmora::text::Value* id = device ? device->Find("ID") : nullptr;
  return id && id->is_number() ? static_cast<std::uint64_t>(id->as_number()) : 0;
}

// 400 add_device messages from 200 clients at once.
int AddDeviceLoad(const ApiClient& api, int total) {
  Latencies latencies;
  std::atomic<int> refused = 0;
  constexpr int kClients = 200;
  const auto began = Clock::now();
  OnClients(kClients, [&](int client) {
    // Each client steps by the number of clients, so the indexes are shared out without a common
    // counter. With 400 messages client 5 sends 5 and 205. With fewer than 200, the surplus
    // clients send none.
    for (int index = client; index < total; index += kClients) {
      const auto start = Clock::now();
      const ApiReply reply = api.Post(
          "/api/adapter/message",
          AdapterMessage("add_device", Format(R"("ip_address":"127.1.%d.%d")", index / 200, index % 200 + 1),
                         Format(R"({"node_id":"bench-%d"})", index)));
      // Stored before the reply is judged, so refused messages are part of the percentiles.
      latencies.Add(start);
      if (!Succeeded(reply)) {
        // The atomic increment hands each thread a different old value, so the first three
        // refusals are printed while all are counted.
        if (refused++ < 3) std::printf("refused: %d %s\n", reply.status, reply.body.c_str());
      }
    }
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  latencies.Print(Format("add_device x%d, %d at a time", total, kClients));
  std::printf("refused: %d, wall %.2f s\n", refused.load(), seconds);
  // Refusals show in the printed figures and not in the exit status.
  return 0;
}

// The largest size the database's WAL reaches while it runs, sampled every 50 ms.
class WalWatch {
 public:
  explicit WalWatch(std::string workdir) : path_(std::move(workdir) + "/velmora.db-wal") {
    // Started in the constructor's body, when the path and both atomics are already initialised.
    // The thread holds this, so the object must stay where it is until the destructor has joined.
    thread_ = std::thread([this] {
      while (!stop_) {
        // This thread is the only writer of largest_, so the separate load and store lose nothing.
        // A peak between two samples is not seen.
        largest_ = std::max(largest_.load(), Size());
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~WalWatch() {
    // The flag must be set before the join, or the loop would not end. The join can take one more
    // sleep of 50 ms.
    stop_ = true;
    thread_.join();
  }
  // A file that is missing counts as 0, and the error_code overload keeps that from throwing in
  // the sampling thread.
  std::uintmax_t Size() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    return error ? 0 : size;
  }
  std::uintmax_t largest() const { return largest_; }

 private:
  std::string path_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::uintmax_t> largest_ = 0;
  std::thread thread_;
};

double MiB(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// 64 clients, add_device among other kinds of request, `rounds` each, or as
// many as fit in `for_seconds` when that is set.
int MixedLoad(const ApiClient& api, int rounds, int for_seconds = 0) {
  // One device that all clients share: the status, log, detail and DRPR requests below go to its
  // id.
  const std::uint64_t base = AddDevice(api, "mixed-base", "board_2.0_mesh", "127.3.0.1");
  Latencies latencies;
  constexpr int kKinds = 15;
  // Built at full size, because Latencies cannot be moved and the vector could not grow.
  std::vector<Latencies> by_kind(kKinds);
  std::vector<std::string> kind_names(kKinds);
  std::atomic<int> errors = 0;
  std::atomic<int> locked = 0;
  std::atomic<int> requests = 0;
  constexpr int kClients = 64;
  const auto began = Clock::now();
  const auto until = began + std::chrono::seconds(for_seconds);
  // Keeps index at 6,399,999 or less, so the second octet of the addresses below reaches at most 8
  // + 106 = 114 and 30 + 106 = 136.
  constexpr int kMaxTimedRounds = 100000;
  OnClients(kClients, [&](int client) {
    // With for_seconds set the clock ends the loop, otherwise the number of rounds does. The clock
    // is read between rounds only, so a round that has begun sends all of its requests.
    for (int round = 0; for_seconds > 0 ? round < kMaxTimedRounds && Clock::now() < until : round < rounds;
         ++round) {
      // Different for each pair of round and client: round 2 of client 5 is 2 * 64 + 5 = 133. The
      // node ids and addresses are made from it.
      const int index = round * kClients + client;
      const std::string node_id = Format("mixed-%d", index);
      struct Request {
        std::string method, path, body;
        int status;
        bool adapter;
      };
      // The order matters: modify_ip names the node that add_device created earlier in the same
      // round. kKinds has to match the number of rows, as the loop below and the vectors go by it.
      const Request kinds[] = {
          {"POST", "/api/adapter/message",
           AdapterMessage("add_device", Format(R"("ip_address":"127.%d.%d.%d")", 8 + index / 60000, index / 250 % 240, index % 250 + 1),
                          Format(R"({"node_id":"%s"})", node_id)), 200, true},
          {"GET", "/api/devices", "", 200, false},
          {"GET", "/api/devices/stats", "", 200, false},
          {"POST", "/api/topology/nodes", "{}", 201, false},
          {"PUT", Format("/api/devices/%d/status", base), R"({"status":"Online"})", 200, false},
          {"GET", "/api/topology", "", 200, false},
          {"GET", Format("/api/devices/%d/logs", base), "", 200, false},
          {"GET", Format("/api/devices/%d", base), "", 200, false},
          {"POST", "/api/adapter/message",
           AdapterMessage("modify_ip", Format(R"("device_id":"%s")", node_id),
                          Format(R"({"new_ip":"127.%d.%d.%d"})", 30 + index / 60000, index / 250 % 240, index % 250 + 1)), 200, true},
          {"GET", "/api/topology/graph", "", 200, false},
          {"POST", "/api/topology/links", R"({"source_id":1,"target_id":2})", 201, false},
          {"GET", "/api/nodes", "", 200, false},
          {"POST", Format("/api/devices/%d/drpr-webhook", base), "^DRPR:2,38950,8,0,0,0,1,-82,101,-91,12,160\r\nOK", 200, false},
          {"GET", Format("/api/devices/%d/debug/drpr/messages", base), "", 200, false},
          {"GET", "/api/user/profile", "", 200, false},
      };
      for (int kind = 0; kind < kKinds; ++kind) {
        const Request& request = kinds[kind];
        // One client fills in the names during its first round, so no lock is needed. They are
        // read after the threads have been joined.
        if (client == 0 && round == 0) {
          // Both adapter messages share method and path, so a cut from the body, where the
          // operation stands, tells them apart in the output.
          kind_names[kind] = request.method + " " + request.path +
                             (request.adapter ? request.body.substr(20, 30) : "");
        }
        const auto start = Clock::now();
        const ApiReply reply = api.Send(request.method, request.path, request.body);
        latencies.Add(start);
        by_kind[kind].Add(start);
        ++requests;
        // Counted by the text of the reply whatever its status, so one reply can raise both this
        // figure and errors.
        if (reply.body.find("database is locked") != std::string::npos) ++locked;
        // An adapter message is judged by its body, other requests by the exact status listed for
        // them.
        const bool ok = request.adapter ? Succeeded(reply) : reply.status == request.status;
        if (!ok && errors++ < 5) {
          std::printf("error: %s %s -> %d %s\n", request.method.c_str(), request.path.c_str(),
                      reply.status, reply.body.substr(0, 200).c_str());
        }
      }
    }
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  latencies.Print("mixed load, 64 clients");
  for (int kind = 0; kind < kKinds; ++kind) by_kind[kind].Print("  " + kind_names[kind]);
  // The rate covers all clients together. 10 rounds make 64 * 10 * 15 = 9,600 requests.
  std::printf("%d requests in %.2f s: %.0f req/s; errors %d; \"database is locked\" %d\n",
              requests.load(), seconds, requests / seconds, errors.load(), locked.load());
  return 0;
}

// The mixed load for `seconds` with the WAL watched: its largest size, and
// its size once the server has been quiet for 10 s.
int WalLoad(const ApiClient& api, const std::string& workdir, int seconds) {
  WalWatch watch(workdir);
  // The rounds are 0 because a positive number of seconds makes the clock decide.
  const int failed = MixedLoad(api, 0, seconds);
  // Read before the sleep, so that it can be compared with the size after the quiet time.
  const std::uintmax_t at_end = watch.Size();
  std::this_thread::sleep_for(10s);
  std::error_code error;
  const auto file = std::filesystem::file_size(workdir + "/velmora.db", error);
  std::printf("WAL during %d s of the mixed load: largest %.1f MiB, %.1f MiB when it ended, "
              "%.1f MiB after 10 quiet seconds; velmora.db %.1f MiB\n",
              seconds, MiB(watch.largest()), MiB(at_end), MiB(watch.Size()), MiB(error ? 0 : file));
  return failed;
}

// DRPR at 1 s on `count` fake 2.0 star boards, GET /api/devices/stats meanwhile, then
// every DRPR stopped and the threads watched for a minute.
int DRPRLoad(const ApiClient& api, int pid, int count) {
  std::printf("idle: %zu threads, %zu KiB resident\n", ThreadsOf(pid), ResidentKiB(pid));
  // Taken before any device exists, as the base line for the thread counts after the stop. The pid
  // is the server's, so threads that the fake boards use in this process are not in it.
  const std::size_t idle = ThreadsOf(pid);
  std::vector<std::unique_ptr<velmora::test::FakeBoard>> boards;
  std::vector<std::uint64_t> devices;
  for (int i = 0; i < count; ++i) {
    const std::string ip = Format("127.7.%d.%d", i / 250, i % 250 + 1);
    // Star boards: the simulator links each to the first, so its passes stay
    // short beside the polls (a full mesh of 1,000 is a million links a pass).
    boards.push_back(std::make_unique<velmora::test::FakeBoard>(
        ip, velmora::test::FakeBoardOptions{.loose_json_reply = true}));
    // The reply is set before the device is added, so the board can answer from the first poll on.
    boards.back()->SetReply("AT^DRPR=2",
                            "^DRPR:2,38950,8,0,0,0,1,-82,101,-91,12,160\r\n"
                            "^DRPR:1,38950,7,0,0,0,1,-80,100,-90,15,150\r\nOK");
    // Keeps the order of boards, so devices[i] is the id of the device at the address of
    // boards[i].
    devices.push_back(AddDevice(api, Format("drpr-%d", i), "board_2.0_star", ip));
  }
  Latencies starts;
  std::atomic<int> start_errors = 0;
  const auto started = Clock::now();
  OnClients(64, [&](int client) {
    // The same sharing by steps as in AddDeviceLoad: client 3 takes devices 3, 67, 131 and so on.
    for (int i = client; i < count; i += 64) {
      const auto start = Clock::now();
      const ApiReply on = api.Post(Format("/api/devices/%d/debug/drpr", devices[i]),
                                   R"({"enabled": true, "interval": 1})");
      starts.Add(start);
      if (on.status != 200 && start_errors++ < 3) std::printf("start: %d %s\n", on.status, on.body.c_str());
    }
  });
  std::printf("all %d DRPR started in %.2f s (errors %d)\n", count,
              std::chrono::duration<double>(Clock::now() - started).count(), start_errors.load());
  starts.Print("DRPR start requests");

  Latencies stats;
  std::size_t most_threads = 0;
  std::size_t polls_before = 0;
  // The boards have been polled since their start, so the rate is made from the difference of two
  // sums.
  for (const auto& board : boards) polls_before += board->RequestCount();
  const auto window = Clock::now();
  // The 30 s return as the divisor of the poll rate below, so the two have to change together.
  while (Clock::now() - window < 30s) {
    const auto start = Clock::now();
    const ApiReply reply = api.Get("/api/devices/stats");
    stats.Add(start);
    if (reply.status != 200) std::printf("stats: %d %s\n", reply.status, reply.body.c_str());
    // Sampled once per stats request, so a short peak between two samples can be missed.
    most_threads = std::max(most_threads, ThreadsOf(pid));
    std::this_thread::sleep_for(50ms);
  }
  std::size_t polls_after = 0;
  for (const auto& board : boards) polls_after += board->RequestCount();
  stats.Print("GET /api/devices/stats during DRPR");
  std::printf("DRPR polls answered: %.0f/s of %d/s due; threads at most %zu, %zu KiB resident\n",
              (polls_after - polls_before) / 30.0, count, most_threads, ResidentKiB(pid));

  const auto stopping = Clock::now();
  std::atomic<int> stop_errors = 0;
  OnClients(64, [&](int client) {
    for (int i = client; i < count; i += 64) {
      const ApiReply off = api.Post(Format("/api/devices/%d/debug/drpr", devices[i]), R"({"enabled": false})");
      if (off.status != 200 && stop_errors++ < 3) std::printf("stop: %d %s\n", off.status, off.body.c_str());
    }
  });
  std::printf("all %d DRPR stopped in %.2f s (errors %d)\n", count,
              std::chrono::duration<double>(Clock::now() - stopping).count(), stop_errors.load());
  // Prints seven lines, from 0 to 60 s. The sleep is left out after the last one.
  for (int second = 0; second <= 60; second += 10) {
    std::printf("  %2d s after the stop: %zu threads (idle %zu), %zu KiB resident\n", second,
                ThreadsOf(pid), idle, ResidentKiB(pid));
    if (second < 60) std::this_thread::sleep_for(10s);
  }
  return 0;
}

// `count` mesh devices; node creations from 8 clients during the server's own
// simulator pass (5 s after start, then every 30 s).
int MeshLoad(const ApiClient& api, const std::string& workdir, int count) {
  for (int i = 0; i < count; ++i) {
    AddDevice(api, Format("mesh-%d", i), "board_2.0_mesh", Format("127.6.%d.%d", i / 250, i % 250 + 1));
  }
  const std::string log = workdir + "/server.out";
  // Base lines taken once the devices are stored, so what the log already holds does not pass for
  // the new pass. The server has to write its output to server.out in WORKDIR.
  const std::size_t links_before = Occurrences(ReadFile(log), "/links");
  const std::size_t snr_before = Occurrences(ReadFile(log), "/snr");
  std::printf("%d mesh devices stored; waiting for a pass\n", count);
  while (Occurrences(ReadFile(log), "/links") == links_before) std::this_thread::sleep_for(100ms);
  // The loop above looks every 100 ms, so the clock starts slightly after the pass does.
  const auto pass_began = Clock::now();
  std::atomic<bool> over = false;
  // Takes the pass as over when the log holds count more "/snr" entries than before, one for each
  // mesh device. Only this thread reads the growing log, and the clients look at the flag.
  std::thread watcher([&] {
    while (Occurrences(ReadFile(log), "/snr") < snr_before + count) std::this_thread::sleep_for(200ms);
    over = true;
  });
  Latencies latencies;
  std::atomic<int> refused = 0;
  OnClients(8, [&](int) {
    // The flag is looked at between requests, so one already sent is still finished and measured.
    while (!over) {
      const auto start = Clock::now();
      const ApiReply reply = api.Post("/api/topology/nodes", "{}");
      latencies.Add(start);
      if (reply.status != 201 && refused++ < 3) std::printf("refused: %d %s\n", reply.status, reply.body.c_str());
      // The pause holds each client below 50 requests a second, so the eight together stay below
      // 400.
      std::this_thread::sleep_for(20ms);
    }
  });
  watcher.join();
  // A mesh has a link for each ordered pair: 600 devices make 600 * 599 = 359,400.
  std::printf("pass over %d devices (%d links) took %.1f s\n", count, count * (count - 1),
              std::chrono::duration<double>(Clock::now() - pass_began).count());
  latencies.Print("POST /api/topology/nodes during the pass");
  std::printf("refused: %d\n", refused.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program's name too, so 4 means that scenario, pid and directory are there.
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s add_device|mixed|wal|drpr|mesh SERVER_PID WORKDIR [COUNT]\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  const int pid = std::stoi(argv[2]);
  const std::string workdir = argv[3];
  const int count = argc > 4 ? std::stoi(argv[4]) : 0;
  ApiClient api;
  // Comes before the scenarios, as they share this one logged-in client, by const reference, among
  // their threads.
  if (!api.RegisterAndLogin("bench", "bench-pass-1")) {
    std::fprintf(stderr, "login failed\n");
    return 1;
  }
  // COUNT has a meaning of its own in each scenario: messages here, then rounds per client,
  // seconds, boards and mesh devices. A missing, zero or negative one selects the default.
  if (scenario == "add_device") return AddDeviceLoad(api, count > 0 ? count : 400);
  if (scenario == "mixed") return MixedLoad(api, count > 0 ? count : 10);
  if (scenario == "wal") return WalLoad(api, workdir, count > 0 ? count : 60);
  if (scenario == "drpr") return DRPRLoad(api, pid, count > 0 ? count : 1000);
  if (scenario == "mesh") return MeshLoad(api, workdir, count > 0 ? count : 600);
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 2;
}
