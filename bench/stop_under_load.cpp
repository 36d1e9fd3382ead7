// One stop by SIGTERM under steady large writes, against a running server on
// 127.0.0.1:8080 (bench/stop_under_load.sh starts it): 300 mesh devices, 8
// clients posting neighbour lists of 299 names, one client creating nodes;
// after SECONDS of that, SIGTERM. Prints the time from the signal to the
// end of the process, the WAL's size at the signal, and how many of the
// nodes answered 200 a copy of velmora.db alone (no -wal, no -shm) holds.
// With "immutable", velmora.db is made immutable (chattr +i) a second before
// the signal, and the line that velmora.db-wal must be kept is looked for.
// Exit status 0 when the stop kept its promise: every acknowledged node in the
// file alone, or (immutable) the line logged.
// Usage: stop_under_load SERVER_PID WORKDIR [SECONDS] [immutable]
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/text/format.h"
#include "internal/text/value.h"
#include "tests/support/api_client.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ApiClient;
using velmora::test::ApiReply;
using velmora::text::Format;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kDevices = 300;
constexpr int kLinkClients = 8;
// Every loop below also ends at this deadline, whatever the server does.
constexpr auto kRoundLimit = 180s;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uintmax_t FileBytes(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Gone, or a zombie its parent has not reaped yet.
bool Ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z';
}

std::uint64_t AddDevice(const ApiClient& api, int index) {
  const std::string node_id = Format("stop-mesh-%d", index);
  const ApiReply created = api.Post(
      "/api/devices", Format(R"({"node_id":"%s","name":"%s","type":"radio",)"
                             R"("board_type":"board_2.0_mesh","ip":"127.6.%d.%d"})",
                             node_id, node_id, index / 250, index % 250 + 1));
  const velmora::text::Value json = created.Json();
  const velmora::text::Value* device = json.Find("device");
  const velmora::text::Value* id = device ? device->Find("ID") : nullptr;
  return id && id->is_number() ? static_cast<std::uint64_t>(id->as_number()) : 0;
}

// The node ids that a copy of velmora.db alone holds; empty text in `problem`
// when the copy opened and passed its integrity check.
std::set<std::string> NodesInCopy(const fs::path& workdir, std::string& problem) {
  std::set<std::string> nodes;
  const fs::path copy = fs::temp_directory_path() / Format("stop_under_load_%d.db", getpid());
  fs::remove(copy);
  fs::copy_file(workdir / "velmora.db", copy);
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    problem = "cannot open the copy";
  } else {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &statement, nullptr);
    if (!statement || sqlite3_step(statement) != SQLITE_ROW ||
        std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) != "ok") {
      problem = Format("integrity check: %s", statement && sqlite3_column_text(statement, 0)
                                                  ? reinterpret_cast<const char*>(
                                                        sqlite3_column_text(statement, 0))
                                                  : sqlite3_errmsg(handle));
    }
    sqlite3_finalize(statement);
    statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT node_id FROM nodes", -1, &statement, nullptr) !=
        SQLITE_OK) {
      if (problem.empty()) problem = sqlite3_errmsg(handle);
    }
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      nodes.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  fs::remove(copy);
  return nodes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SERVER_PID WORKDIR [SECONDS] [immutable]\n", argv[0]);
    return 2;
  }
  const int pid = std::stoi(argv[1]);
  const fs::path workdir = argv[2];
  const int seconds = argc > 3 ? std::stoi(argv[3]) : 10;
  const bool immutable = argc > 4 && std::string(argv[4]) == "immutable";
  const auto round_deadline = Clock::now() + kRoundLimit;
  ApiClient api;
  if (!api.RegisterAndLogin("bench", "bench-pass-1")) {
    std::fprintf(stderr, "login failed\n");
    return 1;
  }

  std::vector<std::uint64_t> ids(kDevices);
  {
    std::vector<std::thread> adders;
    for (int client = 0; client < kLinkClients; ++client) {
      adders.emplace_back([&, client] {
        for (int i = client; i < kDevices; i += kLinkClients) ids[i] = AddDevice(api, i);
      });
    }
    for (auto& thread : adders) thread.join();
  }
  for (int i = 0; i < kDevices; ++i) {
    if (ids[i] == 0) {
      std::fprintf(stderr, "device %d was not created\n", i);
      return 1;
    }
  }

  std::atomic<bool> stop = false;
  std::atomic<int> link_posts = 0;
  std::vector<std::thread> clients;
  for (int client = 0; client < kLinkClients; ++client) {
    clients.emplace_back([&, client] {
      for (int source = client; !stop && Clock::now() < round_deadline;
           source = (source + kLinkClients) % kDevices) {
        std::string body = R"({"neighbors":[)";
        for (int i = 0; i < kDevices; ++i) {
          if (i == source) continue;
          body += Format("%s\"stop-mesh-%d\"", body.back() == '[' ? "" : ",", i);
        }
        body += "]}";
        const ApiReply reply = api.Post(Format("/api/devices/%d/links", ids[source]), body);
        if (reply.status == 0) return;  // the server has gone
        if (reply.status == 200) {
          ++link_posts;
        } else {
          std::this_thread::sleep_for(10ms);
        }
      }
    });
  }
  std::mutex acknowledged_mu;
  std::vector<std::string> acknowledged;
  std::thread node_client([&] {
    for (int i = 0; !stop && Clock::now() < round_deadline; ++i) {
      const std::string node_id = Format("stop-node-%d", i);
      const ApiReply reply = api.Post(
          "/api/nodes", Format(R"({"node_id":"%s","name":"n","type":"relay"})", node_id));
      if (reply.status == 0) return;
      if (reply.status == 200) {
        std::lock_guard lock(acknowledged_mu);
        acknowledged.push_back(node_id);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
  });

  const fs::path database = workdir / "velmora.db";
  std::this_thread::sleep_for(std::chrono::seconds(immutable ? std::max(seconds - 1, 1) : seconds));
  if (immutable && std::system(("chattr +i '" + database.string() + "'").c_str()) != 0) {
    std::fprintf(stderr, "chattr +i failed\n");
  }
  if (immutable) std::this_thread::sleep_for(1s);
  const std::uintmax_t wal_at_signal = FileBytes(workdir / "velmora.db-wal");
  const int posts_at_signal = link_posts;
  const auto signalled = Clock::now();
  kill(pid, SIGTERM);
  while (!Ended(pid) && Clock::now() < round_deadline) std::this_thread::sleep_for(5ms);
  const double stop_seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  const bool ended = Ended(pid);
  stop = true;
  for (auto& thread : clients) thread.join();
  node_client.join();
  if (immutable) (void)std::system(("chattr -i '" + database.string() + "'").c_str());

  const std::string log = ReadFile(workdir / "server.err");
  const bool checked_in = log.find("Database checked in at the stop") != std::string::npos;
  const bool keep_wal = log.find("velmora.db-wal must be kept with velmora.db") != std::string::npos;
  std::string problem;
  const auto stored = NodesInCopy(workdir, problem);
  int missing = 0;
  for (const std::string& node_id : acknowledged) missing += stored.contains(node_id) ? 0 : 1;
  std::printf(
      "signal to end %.2f s%s; WAL at the signal %.1f MB, after %zu B; link posts acknowledged %d "
      "(%d before the signal); nodes acknowledged %zu, missing from velmora.db alone %d%s%s; log: %s\n",
      stop_seconds, ended ? "" : " (still running)", static_cast<double>(wal_at_signal) / (1 << 20),
      static_cast<std::size_t>(FileBytes(workdir / "velmora.db-wal")), link_posts.load(),
      posts_at_signal, acknowledged.size(), missing, problem.empty() ? "" : "; ", problem.c_str(),
      checked_in ? "checked in" : keep_wal ? "velmora.db-wal must be kept" : "neither line");
  if (!ended) return 1;
  if (immutable) return keep_wal ? 0 : 1;
  return missing == 0 && problem.empty() && !acknowledged.empty() ? 0 : 1;
}
