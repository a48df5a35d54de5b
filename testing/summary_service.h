#pragma once
// The speech service's session summary endpoint for tests: a loopback HTTPS
// server that answers "/api/v1/sessions/summary" from a script (a summary,
// an empty one, an error status, or no answer at all) and keeps every
// request's payload and arrival time.

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/https_server.h"

namespace tavrin_testing {

class SummaryService {
 public:
  static constexpr const char* target = "/api/v1/sessions/summary";

  SummaryService();

  std::string base_url() const { return http_.base_url(); }
  HttpsServer& http() { return http_; }

  // Every later request gets this reply.
  void answer(const nlohmann::json& reply, std::chrono::milliseconds delay = {});
  void answer_summary(std::string headline, std::string summary, std::vector<std::string> topics,
                      std::vector<std::string> items, double confidence,
                      std::chrono::milliseconds delay = {});
  // "No summary available." in every text member and no items.
  void answer_empty();
  void fail(uint16_t status, std::string body);
  // Takes the request and never answers.
  void never_answer();

  std::size_t request_count() const;
  // The bodies as sent, in order.
  std::vector<nlohmann::ordered_json> payloads() const;
  std::vector<std::chrono::steady_clock::time_point> arrivals() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  ScriptedReply reply_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  HttpsServer http_;
};

}  // namespace tavrin_testing
