#include "corvane-agent/http_routes.h"

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>

namespace agent {
namespace {

// Sends `body` with the request's Range applied (see chooseRange): the whole body, the
// part of it that exists, or 416 when the range starts past its end. Every body goes out
// through a provider of known length, which cpp-httplib sends as it is; it neither applies
// the request's ranges to it nor compresses it again. With `ranged` false (a failing check)
// the body is sent whole: a range applies to a 200 answer only.
void sendBody(const httplib::Request &req, httplib::Response &res,
              std::shared_ptr<const std::string> body, const std::string &type,
              bool ranged = true) {
    const auto range =
        ranged ? chooseRange(req.get_header_value("Range"), body->size()) : RangeChoice{};
    std::size_t start = 0;
    std::size_t length = body->size();
    if (range.kind == RangeChoice::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
        res.headers.erase("Content-Encoding");
        body = std::make_shared<const std::string>("the range starts past the end of the " +
                                                   std::to_string(body->size()) + "-byte body\n");
        length = body->size();
    } else if (range.kind == RangeChoice::Part) {
        res.status = 206;
        start = range.offset;
        length = range.length;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string(start + length - 1) + "/" +
                                            std::to_string(body->size()));
    }
    const std::string contentType =
        range.kind == RangeChoice::Unsatisfiable ? "text/plain; charset=utf-8" : type;
    if (length == 0) {
        res.set_content("", contentType);
        return;
    }
    res.set_content_provider(
        length, contentType,
        [body, start, length](std::size_t offset, std::size_t size, httplib::DataSink &sink) {
            if (offset >= length) {
                return false;
            }
            return sink.write(body->data() + start + offset, std::min(size, length - offset));
        });
}

std::shared_ptr<const std::string> shared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

void addRoutes(httplib::Server &server, const Snapshot &snapshot) {
    server.set_payload_max_length(64 * 1024);
    // Read-only: any other method is refused before its body is read (the connection is
    // closed after the answer).
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (req.method == "GET" || req.method == "HEAD") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("corvane-agent serves GET and HEAD only\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_expect_100_continue_handler([](const httplib::Request &req, httplib::Response &res) {
        if (req.method == "GET" || req.method == "HEAD") {
            return 100;
        }
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        return 405;
    });
    server.Get("/metrics", [&snapshot](const httplib::Request &req, httplib::Response &res) {
        const auto e = snapshot.exposition();
        const bool gzip = !e->gzip.empty() && acceptsGzip(req.get_header_value("Accept-Encoding"));
        if (gzip) {
            res.set_header("Content-Encoding", "gzip");
        }
        res.set_header("Vary", "Accept-Encoding");
        // The body stays alive with the exposition it belongs to, however often a round
        // publishes a new one meanwhile.
        std::shared_ptr<const std::string> body(e, gzip ? &e->gzip : &e->text);
        sendBody(req, res, std::move(body), "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/devices", [&snapshot](const httplib::Request &req, httplib::Response &res) {
        std::string json = snapshot.devicesJson();
        res.set_header("Vary", "Accept-Encoding");
        if (acceptsGzip(req.get_header_value("Accept-Encoding"))) {
            std::string gzip = gzipText(json);
            if (!gzip.empty()) {
                res.set_header("Content-Encoding", "gzip");
                json = std::move(gzip);
            }
        }
        sendBody(req, res, shared(std::move(json)), "application/json");
    });
    server.Get("/healthz", [&snapshot](const httplib::Request &req, httplib::Response &res) {
        const auto [status, text] = snapshot.health();
        sendBody(req, res, shared(text), "text/plain; charset=utf-8", status == 200);
        if (res.status == -1) {
            res.status = status;
        }
    });
    server.Get("/sd", [&snapshot](const httplib::Request &req, httplib::Response &res) {
        sendBody(req, res, shared(snapshot.serviceDiscoveryJson()), "application/json");
    });
    server.Get("/", [&snapshot](const httplib::Request &req, httplib::Response &res) {
        sendBody(req, res, shared(snapshot.page()), "text/html; charset=utf-8");
    });
}

std::size_t connectionLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) {
        return 256;
    }
    const rlim_t want = std::min<rlim_t>(r.rlim_max, 4096);
    if (r.rlim_cur < want) {
        r.rlim_cur = want;
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    const rlim_t usable = r.rlim_cur > 128 ? r.rlim_cur - 64 : r.rlim_cur / 2;
    return static_cast<std::size_t>(std::min<rlim_t>(usable, 1000));
}

}  // namespace agent
