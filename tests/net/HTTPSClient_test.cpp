/*
 * Checks the HTTPS client against two local services that are started once and shared by the whole
 * suite. The services have separate data folders and different CAs, so a client that trusts the
 * first must reject the second. A request is filled in and passed to Execute, which returns a
 * response for any HTTP status it receives and throws EHTTPSError when the exchange itself fails.
 * Each test makes its own client, so settings do not carry over.
 */
#include "net/HTTPSClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "LocalService.h"
#include "TestDigest.h"

namespace fs = std::filesystem;

namespace {

class HTTPSClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps the folders of test runs going on at the same time apart.
        root_ = fs::temp_directory_path() / ("zs-https-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        service_ = std::make_unique<TLocalService>(ZS_TEST_HTTPS_SERVICE, (root_ / "a").string());
        other_ = std::make_unique<TLocalService>(ZS_TEST_HTTPS_SERVICE, (root_ / "b").string());
    }
    static void TearDownTestSuite() {
        // Both services are released before the folder that holds their data is removed.
        service_.reset();
        other_.reset();
        fs::remove_all(root_);
    }
    static void Configure(THTTPSClient& c) {
        c.SetExtraCABundle(service_->CAFile());
        c.SetTimeouts(5, 10, 5);
    }
    static THTTPSRequest Get(const TLocalService& s, const std::string& path) {
        THTTPSRequest r;
        r.Url = s.BaseUrl() + path;
        return r;
    }

    static inline fs::path root_;
    static inline std::unique_ptr<TLocalService> service_;
    static inline std::unique_ptr<TLocalService> other_;
};

TEST_F(HTTPSClientTest, GetThroughTheExtraCAWithUserAgent) {
    THTTPSClient c;
    c.SetExtraCABundle(service_->CAFile());
    c.SetUserAgent("ZeltaSign-1.0.0");
    const THTTPSResponse r = c.Execute(Get(*service_, "/hello"));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "hello");
    // The service sends back the User-Agent it received in this header.
    EXPECT_EQ(r.Header("x-agent"), "ZeltaSign-1.0.0");
}

TEST_F(HTTPSClientTest, ErrorStatusesAreAnswersNotErrors) {
    THTTPSClient c;
    c.SetExtraCABundle(service_->CAFile());
    const THTTPSResponse r = c.Execute(Get(*service_, "/fail"));
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(r.Body, "{\"error\":true}");
    EXPECT_EQ(c.Execute(Get(*service_, "/none")).Status, 404);
}

TEST_F(HTTPSClientTest, PostsHeldAndStreamedBodies) {
    THTTPSClient c;
    c.SetExtraCABundle(service_->CAFile());
    THTTPSRequest held;
    held.Method = "POST";
    held.Url = service_->BaseUrl() + "/echo";
    held.Headers = {{"Content-Type", "application/json"}};
    held.Body = "{\"a\":1}";
    // The echo answer is the body's length, its SHA-256 and its content type; {"a":1} is 7 bytes
    // long.
    EXPECT_EQ(c.Execute(held).Body, "7 " + Sha256Hex(held.Body) + " application/json");

    // 3 MB produced in odd-sized pieces, never held whole by the client.
    const std::uint64_t size = 3 * 1024 * 1024 + 17;
    std::string expected;
    expected.reserve(size);
    for (std::uint64_t i = 0; i < size; ++i)
        expected += static_cast<char>('a' + i % 26);
    THTTPSRequest streamed = held;
    // The copy keeps the method, address and headers; its held body is emptied so that BodySource
    // supplies the data.
    streamed.Body.clear();
    std::uint64_t pos = 0;
    streamed.BodySource.Size = size;
    streamed.BodySource.Read = [&](char* buf, std::size_t max) {
        // Takes the smallest of the buffer room, the bytes left and 1000. The size is 3145745, so
        // with large enough buffers the last piece has 745 bytes and a further call would return
        // 0. The explicit type is needed because the three values differ in type.
        std::size_t n = std::min<std::uint64_t>({max, size - pos, 1000});
        // The letter depends on the position in the whole body, not in the piece, so the result
        // matches `expected` however the body is cut.
        for (std::size_t i = 0; i < n; ++i)
            buf[i] = static_cast<char>('a' + (pos + i) % 26);
        pos += n;
        return n;
    };
    std::uint64_t lastSent = 0, lastTotal = 0;
    streamed.OnProgress = [&](std::uint64_t sent, std::uint64_t total) {
        lastSent = sent;
        lastTotal = total;
        // True lets the transfer go on; the "progress callback stops" case below returns false.
        return true;
    };
    EXPECT_EQ(c.Execute(streamed).Body,
              std::to_string(size) + " " + Sha256Hex(expected) + " application/json");
    EXPECT_EQ(lastTotal, size);
    EXPECT_EQ(lastSent, size);
}

TEST_F(HTTPSClientTest, TransportFailuresAreErrorsNamingTheHost) {
    struct Case {
        const char* name;
        // Spoils one thing in a client and a request that would otherwise succeed, so the failure
        // comes from that change alone.
        std::function<void(THTTPSClient&, THTTPSRequest&)> setUp;
        bool certificate;
        bool aborted;
    };
    // The two flags tell certificate failures and deliberate stops from the rest. A missing CA
    // file counts as a rejected certificate, while a body source that throws is not an abort.
    const std::vector<Case> cases = {
        {"system store only", [](THTTPSClient& c, THTTPSRequest&) { c.SetExtraCABundle(""); }, true,
         false},
        {"certificate from another CA",
         [](THTTPSClient&, THTTPSRequest& r) { r.Url = other_->BaseUrl() + "/hello"; }, true,
         false},
        {"missing CA file",
         [](THTTPSClient& c, THTTPSRequest&) { c.SetExtraCABundle("/nonexistent/ca.pem"); }, true,
         false},
        {"plain http refused",
         [](THTTPSClient&, THTTPSRequest& r) {
             r.Url = "http://127.0.0.1:" + std::to_string(service_->Port()) + "/hello";
         },
         false, false},
        {"answer too large",
         [](THTTPSClient& c, THTTPSRequest& r) {
             c.SetMaxResponseBytes(1024 * 1024);
             r.Url = service_->BaseUrl() + "/big";
         },
         false, false},
        {"slow server",
         [](THTTPSClient& c, THTTPSRequest& r) {
             c.SetTimeouts(5, 1, 1);
             r.Url = service_->BaseUrl() + "/slow";
         },
         false, false},
        {"progress callback stops",
         [](THTTPSClient&, THTTPSRequest& r) {
             r.Method = "POST";
             r.Url = service_->BaseUrl() + "/echo";
             r.Body = std::string(100000, 'z');
             r.OnProgress = [](std::uint64_t, std::uint64_t) { return false; };
         },
         false, true},
        {"body source throws",
         [](THTTPSClient&, THTTPSRequest& r) {
             r.Method = "POST";
             r.Url = service_->BaseUrl() + "/echo";
             r.BodySource.Size = 10;
             // The return type is written out because a lambda that only throws would be deduced
             // as void and would not fit Read. The handler below catches only EHTTPSError, so the
             // client has to turn this exception into one.
             r.BodySource.Read = [](char*, std::size_t) -> std::size_t {
                 throw std::runtime_error("disk gone");
             };
         },
         false, false},
        {"nothing listening",
         [](THTTPSClient&, THTTPSRequest& r) { r.Url = "https://127.0.0.1:1/hello"; }, false,
         false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        THTTPSClient c;
        Configure(c);
        THTTPSRequest r = Get(*service_, "/hello");
        tc.setUp(c, r);
        try {
            c.Execute(r);
            // Reached only when Execute returned normally, which is wrong for every row.
            ADD_FAILURE() << "no error";
        } catch (const EHTTPSError& e) {
            EXPECT_EQ(e.CertificateRejected(), tc.certificate) << e.what();
            EXPECT_EQ(e.Aborted(), tc.aborted) << e.what();
            // The message has to name the host but must leave out the path of the request.
            EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("/hello"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
