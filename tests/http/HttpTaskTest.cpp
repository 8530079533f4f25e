// HttpTaskManager: one thread per request, the answer posted to a window.
// The request ids count per process, so the first test here must be the
// first request of the program.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "HttpClient.h"
#include "HttpTestSupport.h"
#include "Waiting.h"

using httptest::MessageSink;

namespace {

// Each test gets a fresh sink window on the test thread, and the records are posted there.
class HttpTaskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    void SetUp() override {
        ports = httptest::ReadLoopbackPorts();
        ASSERT_NE(ports.http, 0);
    }

    // Waits for `count` WM_HTTP_RESULT records and takes them over.
    std::vector<std::unique_ptr<HttpTaskResult>> Collect(size_t count, DWORD timeoutMs = 20000) {
        // The PumpUntil result is ignored. On time-out fewer records come back, and the callers'
        // size checks report that.
        sink.PumpUntil([&] { return sink.messages.size() >= count; }, timeoutMs);
        std::vector<std::unique_ptr<HttpTaskResult>> results;
        for (const auto& m : sink.messages) {
            EXPECT_EQ(m.msg, WM_HTTP_RESULT);
            EXPECT_EQ(m.lParam, 0);
            // The receiver owns the record and frees it.
            results.emplace_back(reinterpret_cast<HttpTaskResult*>(m.wParam));
        }
        // Cleared so that a later Collect cannot take ownership of the same pointers again and
        // free them twice.
        sink.messages.clear();
        return results;
    }

    bool WaitUntilNoneRunning() {
        // Polls RunningCount every 25 ms for up to 5 s, rather than reading it once just after the
        // records arrive.
        return WaitFor([] { return HttpTaskManager::GetInstance()->RunningCount() == 0; }, 5000, 25);
    }

    std::string Http(const char* path) const { return httptest::HttpBase(ports) + path; }

    httptest::LoopbackPorts ports;
    MessageSink sink;
};

TEST_F(HttpTaskTest, FirstRequestsOfTheProcessGetIdsOneAndTwo) {
    // Pins the message number that the records arrive under.
    EXPECT_EQ(WM_HTTP_RESULT, 2026u);
    const int first = HttpTaskManager::GetInstance()->PostAsync(Http("/echo"), "n=1", sink.hwnd(), 7);
    const int second = HttpTaskManager::GetInstance()->PostAsync(Http("/echo"), "n=2", sink.hwnd(), 8);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);

    auto results = Collect(2);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        // Each record carries its own request's id, tag and answer.
        const std::string body = r->id == 1 ? "n=1" : "n=2";
        EXPECT_EQ(r->userTag, r->id == 1 ? 7 : 8);
        EXPECT_EQ(r->body.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << r->body;
        // The echo ends with the request body, so its last bytes must be this request's form.
        EXPECT_EQ(r->body.substr(r->body.size() - body.size()), body);
    }
    EXPECT_TRUE(WaitUntilNoneRunning());
}

TEST_F(HttpTaskTest, SameInstanceEveryTime) {
    EXPECT_EQ(HttpTaskManager::GetInstance(), HttpTaskManager::GetInstance());
}

TEST_F(HttpTaskTest, ClosedPortStillPostsTheResultWithAnEmptyBody) {
    const int id = HttpTaskManager::GetInstance()->PostAsync(httptest::ClosedPortUrl("/echo"), "a=1", sink.hwnd(), 3);
    ASSERT_GT(id, 0);

    auto results = Collect(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->id, id);
    EXPECT_EQ(results[0]->userTag, 3);
    // A failed connection is reported only by an empty body. The record, id and tag still arrive.
    EXPECT_EQ(results[0]->body, "");
    EXPECT_TRUE(WaitUntilNoneRunning());
}

TEST_F(HttpTaskTest, ErrorAnswerIsPostedWithItsBody) {
    // Tag 0 and an empty form: the 404 page's body is posted like any other answer.
    const int id = HttpTaskManager::GetInstance()->PostAsync(Http("/missing"), "", sink.hwnd(), 0);
    auto results = Collect(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->id, id);
    EXPECT_EQ(results[0]->body, "not here");
}

TEST_F(HttpTaskTest, ManyParallelRequestsEachPostOneRecordAndLeaveTheTable) {
    constexpr int kCount = 16;
    std::set<int> ids;
    int last = 0;
    for (int i = 0; i < kCount; ++i) {
        const int id =
            HttpTaskManager::GetInstance()->PostAsync(Http("/echo"), "i=" + std::to_string(i), sink.hwnd(), i);
        // Ids must rise strictly within the process, whatever the earlier tests used.
        EXPECT_GT(id, last);  // ids keep counting up within the process
        last = id;
        ids.insert(id);
    }
    auto results = Collect(kCount);
    ASSERT_EQ(results.size(), static_cast<size_t>(kCount));
    std::set<int> seen;
    for (const auto& r : results) {
        seen.insert(r->id);
        const std::string body = "i=" + std::to_string(r->userTag);
        EXPECT_EQ(r->body.substr(r->body.size() - body.size()), body);
    }
    // Sixteen records whose id set equals the sixteen ids issued means each request was answered
    // exactly once.
    EXPECT_EQ(seen, ids);
    EXPECT_TRUE(WaitUntilNoneRunning());

    // Nothing more arrives later: one record per request.
    sink.PumpFor(300);
    EXPECT_TRUE(sink.messages.empty());
}

}  // namespace
