// A loopback stand-in for all four services, for the benchmark scripts: it
// counts upload bodies without keeping them and answers like the services.
// Prints its base URL, then serves until standard input closes.
// Usage: bench_sink [SPEECH_DELAY_MS]  (how long each speech reply takes)

#include "support/loopbackserver.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using quillory::test::CannedReply;
using quillory::test::LoopbackServer;
using quillory::test::RecordedRequest;

int main(int argc, char** argv)
{
    const int speechDelayMs = argc > 1 ? std::atoi(argv[1]) : 0;
    LoopbackServer server;
    server.setKeepBodies(false);
    server.setHandler([speechDelayMs](const RecordedRequest& request) {
        std::fprintf(stderr, "sink: %s (%lld body bytes)\n", request.requestLine.constData(),
                     static_cast<long long>(request.bodyLength));
        if (request.target.startsWith("/oauth/2.0/token"))
            return CannedReply::http(200, R"({"access_token":"bench-token","expires_in":2592000})");
        if (request.target.startsWith("/server_api")) {
            CannedReply reply = CannedReply::http(200, R"({"err_no":0,"result":["ok"]})");
            reply.delayMs = speechDelayMs;
            return reply;
        }
        if (request.target.startsWith("/api/v1/ocr/general"))
            return CannedReply::http(200,
                                     R"({"words_result_num":1,"words_result":[{"words":"ok"}]})");
        return CannedReply::http(200, "{}");
    });
    std::printf("%s\n", server.baseUrl().toUtf8().constData());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
