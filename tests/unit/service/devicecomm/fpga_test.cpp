/*
 * Drives the FPGA service against fake HTTP boards and fake UDP responders. Config, upload and
 * update look a device up by id, check its board type and then make one HTTP exchange; config and
 * update go to the board's default fake port, uploads to port 8080 of the same address. Discovery
 * sends one datagram and gathers answers until its time-out or a bound ends it, and those tests
 * move a manual clock so that no real time-out has to pass. They first wait for the datagram to
 * arrive, which shows that the call is under way before the clock moves.
 */
#include "internal/service/devicecomm/fpga.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "tests/fakes/fake_board.h"
#include "tests/fakes/fake_udp_responder.h"
#include "tests/support/temp_database.h"
#include "tests/support/wait.h"

namespace velmora::service {
namespace {

using std::chrono::milliseconds;

class FPGAServiceTest : public ::testing::Test {
 protected:
  FPGAServiceTest() : fpga_(db_.pool()) {}

  // The default type is the one the service accepts; a test passes another to provoke the refusal.
  std::uint64_t AddDevice(const std::string& ip, const std::string& board_type = "board_fpga") {
    model::Device device;
    // The counter gives every device of a test its own node id.
    device.node_id = "N" + std::to_string(++devices_);
    device.board_type = board_type;
    device.ip = ip;
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device.id;
  }

  // Must stay ahead of fpga_: members are built in this order and destroyed in reverse, and fpga_
  // is made from this pool.
  test::TempDatabase db_;
  FPGAService fpga_;
  int devices_ = 0;
};

// A file handed out in pieces of at most 4000 bytes; optionally the read
// after `fail_after` bytes fails.
struct PieceSource {
  std::string content;
  // The default is the largest size_t, which offset does not reach, so such a source does not
  // fail.
  std::size_t fail_after = std::string::npos;
  std::size_t offset = 0;
  // Counts every call, including the one that finds the end and the one that fails.
  int reads = 0;

  FPGAFileSource Reader() {
    // The reader keeps a pointer to this object, which must stay in place and outlive the upload.
    return [this](char* buffer, std::size_t capacity) -> Result<std::size_t> {
      ++reads;
      // Tested before anything is copied, so the error comes on the read after the limit is
      // reached. With a limit of 40000 and full pieces of 4000, ten reads succeed and the eleventh
      // fails.
      if (offset >= fail_after) return Fail("disk read error");
      // The piece is limited by the caller's buffer, by what is left and by 4000. At the end of
      // the content nothing is left, so 0 is returned, which marks the end of the file.
      const std::size_t take = std::min({capacity, content.size() - offset, std::size_t{4000}});
      content.copy(buffer, take, offset);
      offset += take;
      return take;
    };
  }
};

std::string Pattern(std::size_t size) {
  std::string content(size, '\0');
  // i * 7 alone would repeat every 256 bytes; the slow term i / 251 shifts each round. Byte 0 is 0
  // but byte 256 is (1792 + 1) & 0xff = 1, so neighbouring blocks that are swapped or repeated
  // show up in a comparison.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return content;
}

TEST_F(FPGAServiceTest, UpdateFPGAConfigPostsTheConfigurationAsSortedJSON) {
  test::FakeBoard board;
  board.AddRoute("POST", "/config", 200, "ignored");
  const std::uint64_t id = AddDevice(board.ip());
  // Given out of key order on purpose, at both levels, and with characters that the encoder must
  // escape.
  const text::Value::Object cfg = {
      {"b", 1}, {"a", "x"}, {"nested", text::Value::Object{{"z", 2.5}, {"html", "<b>&"}}}};
  ASSERT_TRUE(fpga_.UpdateFPGAConfig(id, cfg));
  const auto requests = board.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/config");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"a":"x","b":1,"nested":{"html":"\u003cb\u003e\u0026","z":2.5}})");
}

TEST_F(FPGAServiceTest, UpdateFPGAConfigLogsTheBodyWithKeysMaskedAndSendsThemWhole) {
  test::FakeBoard board;
  board.AddRoute("POST", "/config", 204, "");
  const std::uint64_t id = AddDevice(board.ip());
  const text::Value::Object cfg = {{"dataEncryptionKey", "s3cret"}, {"mode", "mesh"}};
  // Capture starts after the setup and ends before the assertions, so the text holds only what
  // this one call logged.
  testing::internal::CaptureStderr();
  const auto updated = fpga_.UpdateFPGAConfig(id, cfg);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(updated) << updated.error().message;  // 204 is a success too
  EXPECT_NE(log.find("UpdateFPGAConfig: Sending POST request to http://" + board.ip() +
                     R"(/config with body: {"dataEncryptionKey":"***masked***","mode":"mesh"})"),
            std::string::npos)
      << log;
  // The line above could be masked while another one prints the key, so the whole log is searched.
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("UpdateFPGAConfig: Request headers: map[Content-Type:[application/json]]"),
            std::string::npos)
      << log;
  const auto requests = board.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Masking applies to the log only; the board needs the real key.
  EXPECT_EQ(requests[0].body, R"({"dataEncryptionKey":"s3cret","mode":"mesh"})");
}

TEST_F(FPGAServiceTest, UploadFPGAFileStreamsOneFilePartInChunks) {
  test::FakeBoard board("", {.port = 8080});
  board.AddRoute("POST", "/upload", 200, "upload ok");
  const std::uint64_t id = AddDevice(board.ip());
  // The cases cover a body of many pieces, a body of none, and a file name whose quotes and
  // backslashes would otherwise end or garble the quoted header value.
  const struct {
    const char* name;
    std::size_t size;
    const char* file_name;
    const char* disposition_file_name;
  } kCases[] = {
      {"a large image", 1 << 20, "image.bit", "image.bit"},
      {"an empty file", 0, "empty.bin", "empty.bin"},
      {"quotes and backslashes", 10, R"(my "new"\image.bit)", R"(my \"new\"\\image.bit)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The board serves all cases, so earlier requests are dropped and requests[0] is this case's
    // own.
    board.ClearRequests();
    PieceSource source{.content = Pattern(c.size)};
    auto reply = fpga_.UploadFPGAFile(id, "file", c.file_name, source.Reader());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, "upload ok");
    const auto requests = board.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/upload");
    EXPECT_EQ(request.Header("Transfer-Encoding"), "chunked");
    const std::string content_type = request.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    // rfind with position 0 matches only at the start, which makes this a test for the prefix.
    ASSERT_EQ(content_type.rfind(prefix, 0), 0u) << content_type;
    // The boundary is made by the service, so it is taken from the header and used to build the
    // expected body.
    const std::string boundary = content_type.substr(prefix.size());
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
    // Comparing the whole body pins the separators as well. For the empty file, the blank line
    // after the part headers is followed directly by the line break and the closing boundary.
    EXPECT_EQ(request.body, "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                                c.disposition_file_name +
                                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                                source.content + "\r\n--" + boundary + "--\r\n");
    // The file was pulled piece by piece while the request went out.
    EXPECT_GE(source.reads, static_cast<int>(c.size / 4000) + 1);
  }
}

TEST_F(FPGAServiceTest, UploadFPGAFileAbandonsTheUploadWhenTheSourceFails) {
  test::FakeBoard board("", {.port = 8080});
  // Atomic because the board answers on another thread while the upload call blocks this one.
  std::atomic<int> completed_uploads = 0;
  board.AddRoute("POST", "/upload", [&](const test::FakeRequest&) {
    ++completed_uploads;
    return test::FakeReply{.status = 200, .body = "upload ok"};
  });
  const std::uint64_t id = AddDevice(board.ip());
  // The failure comes well inside the file, after 40000 of 100000 bytes, when part of the body may
  // already be on its way.
  PieceSource source{.content = Pattern(100000), .fail_after = 40000};
  auto reply = fpga_.UploadFPGAFile(id, "file", "image.bit", source.Reader());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "upload failed: disk read error");
  // The board never saw a complete form, so it never answered one.
  EXPECT_EQ(completed_uploads.load(), 0);
  // Closing the form properly after the error would make a cut-off image look complete to the
  // board. The request must be broken off instead, so that it does not count as received.
  EXPECT_EQ(board.RequestCount(), 0u);
}

TEST_F(FPGAServiceTest, TriggerFPGAUpdateReturnsTheBoardsReply) {
  test::FakeBoard board;
  board.AddRoute("GET", "/update", 200, "update started");
  const std::uint64_t id = AddDevice(board.ip());
  auto reply = fpga_.TriggerFPGAUpdate(id);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "update started");
  const auto requests = board.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/update");
}

TEST_F(FPGAServiceTest, AStatusOutsideTwoHundredsGivesTheBodyInTheError) {
  test::FakeBoard web;
  web.AddRoute("POST", "/config", 500, "oops");
  web.AddRoute("GET", "/update", 503, "busy");
  // Uploads go to another port, so a second fake board shares the first one's address.
  test::FakeBoard uploads(web.ip(), {.port = 8080});
  uploads.AddRoute("POST", "/upload", 413, "too large");
  const std::uint64_t id = AddDevice(web.ip());

  const auto config = fpga_.UpdateFPGAConfig(id, {{"a", 1}});
  ASSERT_FALSE(config);
  // Each operation has its own wording around the status and body: config names its method and
  // path, while update and upload give just their own name.
  EXPECT_EQ(config.error().message, "post /config status 500: oops");
  const auto update = fpga_.TriggerFPGAUpdate(id);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().message, "update status 503: busy");
  PieceSource source{.content = "bits"};
  const auto upload = fpga_.UploadFPGAFile(id, "file", "a.bit", source.Reader());
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().message, "upload status 413: too large");
}

TEST_F(FPGAServiceTest, ABoardThatIsNotFPGAIsRefusedAndNothingIsSent) {
  test::FakeBoard web;
  test::FakeBoard uploads(web.ip(), {.port = 8080});
  // The type must match exactly: a shorter name, another board, other letter case and a trailing
  // space are all refused.
  for (const char* board_type : {"fpga", "board_1.0_mesh", "BOARD_FPGA", "board_fpga "}) {
    SCOPED_TRACE(board_type);
    const std::uint64_t id = AddDevice(web.ip(), board_type);
    const std::string refusal = "device " + std::to_string(id) + " is not board_fpga";
    const auto config = fpga_.UpdateFPGAConfig(id, {{"a", 1}});
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, refusal);
    PieceSource source{.content = "bits"};
    const auto upload = fpga_.UploadFPGAFile(id, "file", "a.bit", source.Reader());
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().message, refusal);
    // The source stays unread, so the type is checked before the file is touched.
    EXPECT_EQ(source.reads, 0);
    const auto update = fpga_.TriggerFPGAUpdate(id);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message, refusal);
  }
  // Connections are counted rather than requests, because even opening one would be too much for a
  // refused device.
  EXPECT_EQ(web.ConnectionCount(), 0u);
  EXPECT_EQ(uploads.ConnectionCount(), 0u);
}

TEST_F(FPGAServiceTest, AnUnknownDeviceIsTheLookupsError) {
  // One past the id just inserted, so no device has it.
  const std::uint64_t unknown = AddDevice("127.0.0.1") + 1;
  PieceSource source{.content = "bits"};
  const auto config = fpga_.UpdateFPGAConfig(unknown, {});
  const auto upload = fpga_.UploadFPGAFile(unknown, "file", "a.bit", source.Reader());
  const auto update = fpga_.TriggerFPGAUpdate(unknown);
  ASSERT_FALSE(config);
  ASSERT_FALSE(upload);
  ASSERT_FALSE(update);
  for (const Error& error : {config.error(), upload.error(), update.error()}) {
    EXPECT_EQ(error.message, "record not found");
    EXPECT_EQ(error.code, ErrorCode::kNotFound);
  }
}

TEST_F(FPGAServiceTest, ExchangeFailuresAndBadAddressesHaveTheirOwnTexts) {
  test::FakeBoard web("", {.mode = test::FakeMode::kRefuse});
  // The upload port has to refuse as well, or the first case would test only two of the three
  // operations.
  test::FakeBoard uploads(web.ip(), {.port = 8080, .mode = test::FakeMode::kRefuse});
  const struct {
    const char* name;
    std::string ip;
    const char* config_prefix;
    const char* upload_prefix;
    const char* update_prefix;
  } kCases[] = {
      {"nothing listening", web.ip(), "post /config failed: ", "upload failed: ",
       "update failed: "},
      {"an address with a path", "127.0.0.1/other", "failed to create request: ",
       "failed to create request: ", "update failed: "},
      {"an address with a user", "user@127.0.0.1", "failed to create request: ",
       "failed to create request: ", "update failed: "},
      {"an empty address", "", "failed to create request: ", "failed to create request: ",
       "update failed: "},
  };
  // Config and upload tell an address that cannot form a request from an exchange that failed;
  // update uses the same prefix for both.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t id = AddDevice(c.ip);
    const auto config = fpga_.UpdateFPGAConfig(id, {{"a", 1}});
    ASSERT_FALSE(config);
    // Only the prefix is compared, since the rest depends on the cause.
    EXPECT_EQ(config.error().message.rfind(c.config_prefix, 0), 0u) << config.error().message;
    PieceSource source{.content = "bits"};
    const auto upload = fpga_.UploadFPGAFile(id, "file", "a.bit", source.Reader());
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().message.rfind(c.upload_prefix, 0), 0u) << upload.error().message;
    const auto update = fpga_.TriggerFPGAUpdate(id);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message.rfind(c.update_prefix, 0), 0u) << update.error().message;
  }
}

TEST_F(FPGAServiceTest, ConfigAndUpdateToABoardThatNeverAnswersTakeItsServiceTurn) {
  DeviceTurns turns({.max_waiting_per_device = 1});
  test::FakeBoard hanging("", {.mode = test::FakeMode::kHang});
  const auto hanging_id = AddDevice(hanging.ip());
  FPGAService fpga(db_.pool(), {.request_timeout = milliseconds(5000), .turns = &turns});
  // A future from std::async waits for its call when destroyed. These two are declared after the
  // service, turns and board they use, so an early exit from the test does not pull those away
  // from a running call.
  auto holder = std::async(std::launch::async, [&] { return fpga.TriggerFPGAUpdate(hanging_id); });
  ASSERT_TRUE(hanging.WaitForRequests(1));
  auto waiter = std::async(std::launch::async, [&] { return fpga.UpdateFPGAConfig(hanging_id, {}); });
  // The waiter has to be in the queue before the next calls, or one of them would take the single
  // place and wait instead of being refused.
  ASSERT_TRUE(test::Eventually(
      [&] { return turns.Waiting(hanging.ip(), TurnKind::kService) == 1u; }, std::chrono::seconds(5)));

  // Past the board's bound both operations are refused at once, in their words.
  const std::string busy = "device busy: 1 requests are already waiting for device " +
                           hanging.ip() + ", nothing was sent; try again later";
  // The turn is held by the first update and the only place by the waiting config, so the bound of
  // 1 is reached for both kinds of request.
  const auto config = fpga.UpdateFPGAConfig(hanging_id, {});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "post /config failed: " + busy);
  EXPECT_EQ(config.error().code, ErrorCode::kBusy);
  const auto update = fpga.TriggerFPGAUpdate(hanging_id);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().message, "update failed: " + busy);
  EXPECT_EQ(hanging.RequestCount(), 1u);
  // An AT command to the board does not wait behind its service.
  EXPECT_TRUE(turns.Take(hanging.ip(), milliseconds(0)));

  EXPECT_FALSE(holder.get());
  EXPECT_FALSE(waiter.get());
  // The waiter's time-out starts a little after the holder's. It may still get the turn when the
  // holder gives up and send its request, or run out first, so one request and two are both
  // correct.
  EXPECT_LE(hanging.RequestCount(), 2u);
}

// A discovery on the hand-driven clock, run on a thread of its own.
class TimedDiscovery {
 public:
  // The call starts inside the constructor on another thread that keeps a pointer to this object,
  // so the object must stay where it was built.
  TimedDiscovery(db::Pool& db, milliseconds timeout, const FPGADiscoveryTarget& target,
                 FPGAOptions options = {})
      : fpga_(db, options, clock_),
        result_(std::async(std::launch::async,
                           [this, timeout, target] { return fpga_.DiscoverFPGA(timeout, target); })) {}

  // A zero wait only asks for the state. It must not be asked after Outcome, which empties the
  // future.
  bool Running() const { return result_.wait_for(milliseconds(0)) != std::future_status::ready; }
  void Advance(milliseconds delta) { clock_.Advance(delta); }
  // The outcome, once the call ended; fails the test when it does not end.
  Result<std::vector<DiscoveredFPGA>> Outcome() {
    // This limit is real time, unlike the discovery's own time-out, and catches a call that
    // ignores the manual clock.
    if (result_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the discovery did not end";
      // Returning would not help either: the future's destructor would wait for the same call.
      std::abort();  // the call still uses this object's clock
    }
    // The result can be taken once, so a test calls Outcome a single time.
    return result_.get();
  }

 private:
  // The order of the members matters: the clock and the service must exist before the call in
  // result_ starts. On destruction the future goes first and waits for the call while both are
  // still there.
  platform::ManualSteadyClock clock_;
  FPGAService fpga_;
  std::future<Result<std::vector<DiscoveredFPGA>>> result_;
};

TEST_F(FPGAServiceTest, DiscoverFPGACollectsAnswersThatAreObjectsOfTexts) {
  test::FakeUdpResponder board("127.0.0.1");
  // All of these come from one sender. The unusable answers ahead of the good one must not use up
  // that sender's single entry, and the valid one after it must be dropped.
  board.SetAnswers({
      R"({"value":5})",                                      // a number: not a board
      "not json",                                            // ignored
      R"(["name"])",                                         // not an object
      R"({"name":"fpga-1","ip":"10.0.0.9","from":"spoofed"})",  // the board
      R"({"name":")" + std::string(5000, 'x') + R"("})",    // longer than the buffer
      R"({"name":"fpga-1","ip":"10.0.0.9"})",                // the board answering twice: dropped
  });
  test::FakeUdpResponder other("127.0.0.2");
  TimedDiscovery discovery(db_.pool(), milliseconds(700), {.address = board.ip(), .port = board.port()});
  ASSERT_TRUE(board.WaitForDatagrams(1));
  // It listens for the whole time-out, not only up to the first answers.
  ASSERT_TRUE(board.AnswerLatest(R"({"name":"fpga-1b"})"));  // the same sender again
  // Sent to the socket that asked, from another address, so it counts as a second board.
  ASSERT_TRUE(other.SendTo(board.LatestSender(), R"({"name":"fpga-2"})"));
  // One millisecond short of the time-out the call must still listen, although it already has
  // answers.
  discovery.Advance(milliseconds(699));
  EXPECT_TRUE(discovery.Running());
  discovery.Advance(milliseconds(1));
  auto boards = discovery.Outcome();
  ASSERT_TRUE(boards) << boards.error().message;
  // The "from" sent by the board is replaced with the address the datagram really came from, so a
  // board cannot pose as another.
  const DiscoveredFPGA expected = {{"name", "fpga-1"}, {"ip", "10.0.0.9"}, {"from", board.address()}};
  const DiscoveredFPGA late = {{"name", "fpga-2"}, {"from", other.address()}};
  EXPECT_EQ(*boards, (std::vector<DiscoveredFPGA>{expected, late}));
  EXPECT_EQ(board.Received(), (std::vector<std::string>{R"({"device":"mesh","method":"discover"})"}));
  // The 37 bytes end at the closing brace, with no line break or terminator after it.
  EXPECT_EQ(board.Received()[0].size(), 37u);
}

TEST_F(FPGAServiceTest, DiscoverFPGAKeepsOneAnswerPerSenderThroughAFlood) {
  test::FakeUdpResponder board("127.0.0.1");
  board.SetAnswers({R"({"name":"fpga-1"})"});
  test::FakeUdpResponder other("127.0.0.3");
  TimedDiscovery discovery(db_.pool(), milliseconds(700), {.address = board.ip(), .port = board.port()});
  ASSERT_TRUE(board.WaitForDatagrams(1));
  // Sent before the flood, which may fill the socket's buffer: they must not be dropped.
  ASSERT_TRUE(other.SendTo(board.LatestSender(), R"({"name":"fpga-3"})"));
  // Another port of a sender that has answered is the same sender.
  test::FakeUdpResponder same_host_other_port("127.0.0.1");
  ASSERT_TRUE(same_host_other_port.SendTo(board.LatestSender(), R"({"name":"fpga-1c"})"));
  // Every flood datagram is a valid answer of more than 3300 bytes, so it is the sender that gets
  // it dropped, not its form.
  const std::string flood = R"({"name":"fpga-1","pad":")" + std::string(3300, 'p') + R"("})";
  EXPECT_GT(board.FloodLatest(flood, 20000, std::chrono::seconds(5)), 0u);
  // The whole time-out passes in one step, and answers still queued must not keep the call going.
  discovery.Advance(milliseconds(700));
  auto boards = discovery.Outcome();
  ASSERT_TRUE(boards) << boards.error().message;
  // One entry for each address, each with its first answer: neither the flood nor the answer from
  // the other port changed fpga-1.
  EXPECT_EQ(*boards, (std::vector<DiscoveredFPGA>{{{"name", "fpga-1"}, {"from", board.address()}},
                                                  {{"name", "fpga-3"}, {"from", other.address()}}}));
}

TEST_F(FPGAServiceTest, DiscoverFPGAEndsAtOnceWithWhatItHasPastItsBounds) {
  const struct {
    std::string_view what;
    FPGAOptions options;
    std::size_t kept;
  } kCases[] = {
      {"boards", {.max_discovered_boards = 3}, 3},
      // Each answer below is 17 bytes: the third would pass 50.
      {"bytes", {.max_discovery_bytes = 50}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::FakeUdpResponder target("127.0.0.1");
    // The clock stands still in this test, so the time-out of 60 s cannot end the call.
    TimedDiscovery discovery(db_.pool(), milliseconds(60000),
                             {.address = target.ip(), .port = target.port()}, c.options);
    ASSERT_TRUE(target.WaitForDatagrams(1));
    std::vector<std::unique_ptr<test::FakeUdpResponder>> senders;
    for (int i = 0; i < 5; ++i) {
      // Each sender needs its own address, because a second answer from a known one would be
      // dropped and would not count towards the bound.
      senders.push_back(std::make_unique<test::FakeUdpResponder>(text::Format("127.0.1.%d", i + 1)));
      ASSERT_TRUE(senders.back()->SendTo(target.LatestSender(), text::Format(R"({"name":"fpga-%d"})", i)));
    }
    // No time passes on the clock: the bound ends the call.
    auto boards = discovery.Outcome();
    ASSERT_TRUE(boards) << boards.error().message;
    // With the byte bound, two answers make 34 bytes and a third would make 51, so two are kept.
    ASSERT_EQ(boards->size(), c.kept);
    // The kept answers are the earliest, in the order they were sent.
    for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(boards->at(i).at("from"), senders[i]->address());
  }
}

TEST_F(FPGAServiceTest, DiscoverFPGAIgnoresAnAnswerOfMoreThan64Members) {
  test::FakeUdpResponder board("127.0.0.1");
  const auto answer = [](int members) {
    std::string json = "{";
    for (int i = 0; i < members; ++i) json += text::Format(R"(%s"m%d":"")", i == 0 ? "" : ",", i);
    // The comma goes before every member but the first, so answer(2) gives {"m0":"","m1":""}.
    return json + "}";
  };
  // Both answers come from the same board. The one with 65 members must be ignored without using
  // up the sender's entry, or the one with 64 would be dropped as a repeat.
  board.SetAnswers({answer(65), answer(64)});
  TimedDiscovery discovery(db_.pool(), milliseconds(500), {.address = board.ip(), .port = board.port()});
  ASSERT_TRUE(board.WaitForDatagrams(1));
  discovery.Advance(milliseconds(500));
  auto boards = discovery.Outcome();
  ASSERT_TRUE(boards) << boards.error().message;
  ASSERT_EQ(boards->size(), 1u);
  EXPECT_EQ(boards->at(0).size(), 65u);  // 64 members and "from"
}

TEST_F(FPGAServiceTest, DiscoverFPGAWithoutAnswersEndsAtItsTimeoutWithAnEmptyList) {
  test::FakeUdpResponder silent("127.0.0.1");
  TimedDiscovery discovery(db_.pool(), milliseconds(1200),
                           {.address = silent.ip(), .port = silent.port()});
  ASSERT_TRUE(silent.WaitForDatagrams(1));
  discovery.Advance(milliseconds(1199));
  EXPECT_TRUE(discovery.Running());
  discovery.Advance(milliseconds(1));
  auto boards = discovery.Outcome();
  // Hearing nothing is a success with an empty list, not an error.
  ASSERT_TRUE(boards) << boards.error().message;
  EXPECT_TRUE(boards->empty());
}

TEST_F(FPGAServiceTest, DiscoveriesPastTheBoundAreRefusedAtOnceUntilOneEnds) {
  test::FakeUdpResponder silent("127.0.0.1");
  const FPGADiscoveryTarget target{.address = silent.ip(), .port = silent.port()};
  platform::ManualSteadyClock clock;
  // The discoveries of this test share this one service, so they count against the same bound of
  // 2.
  FPGAService fpga(db_.pool(), {.max_discoveries = 2}, clock);
  const auto discover = [&] { return fpga.DiscoverFPGA(milliseconds(1000), target); };
  auto first = std::async(std::launch::async, discover);
  auto second = std::async(std::launch::async, discover);
  // Two datagrams show that both calls are running and hold their places before a third is tried.
  ASSERT_TRUE(silent.WaitForDatagrams(2));

  // Called on the test's own thread with the clock standing still, so it can return only by being
  // refused at once.
  const auto refused = fpga.DiscoverFPGA(milliseconds(1000), target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kBusy);
  EXPECT_EQ(refused.error().message,
            "too many FPGA discoveries at once: 2 are running, the most the server runs "
            "together; try again when one has ended");
  EXPECT_EQ(silent.Received().size(), 2u);  // the refused one sent nothing

  clock.Advance(milliseconds(1000));
  // Futures cannot be copied, so the loop goes over pointers to them.
  for (auto* running : {&first, &second}) {
    ASSERT_EQ(running->wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto boards = running->get();
    ASSERT_TRUE(boards) << boards.error().message;
  }
  // Their places are free again.
  auto third = std::async(std::launch::async, discover);
  // The responder counts from the start of the test: two earlier datagrams and this one.
  ASSERT_TRUE(silent.WaitForDatagrams(3));
  clock.Advance(milliseconds(1000));
  ASSERT_EQ(third.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(third.get());
}

TEST_F(FPGAServiceTest, DiscoverFPGARefusesAnAddressThatIsNotNumeric) {
  // A host name is refused rather than looked up.
  auto boards = fpga_.DiscoverFPGA(milliseconds(100), {.address = "boards.local", .port = 7005});
  ASSERT_FALSE(boards);
  EXPECT_EQ(boards.error().message, "address boards.local: not a numeric IPv4 address");
}

}  // namespace
}  // namespace velmora::service
