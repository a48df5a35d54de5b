/*
 * Answers requests for one target with a single scripted reply, which stays in force until another
 * call replaces it. The HTTP handler notes each arrival and copies the reply under mutex_, so a
 * test can change the answer while requests come in. Counts and times come from those notes, the
 * bodies from the server's own record.
 */
#include "testing/summary_service.h"

#include <thread>

namespace tavrin_testing {

SummaryService::SummaryService() {
  // Set before the handler is installed, so even the first request finds a reply.
  answer_empty();
  http_.set_handler([this](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.target != target) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Noted before the reply goes out, so delayed and silent replies count as arrivals too.
    arrivals_.push_back(std::chrono::steady_clock::now());
    return reply_;
  });
}

void SummaryService::answer(const nlohmann::json& reply, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  reply_ = ScriptedReply::json(200, reply.dump());
  reply_.delay = delay;
}

void SummaryService::answer_summary(std::string headline, std::string summary,
                                    std::vector<std::string> topics, std::vector<std::string> items,
                                    double confidence, std::chrono::milliseconds delay) {
  answer({{"headline", std::move(headline)},
          {"summary", std::move(summary)},
          {"keyTopics", std::move(topics)},
          {"actionItems", std::move(items)},
          {"confidence", confidence}},
         delay);
}

void SummaryService::answer_empty() {
  answer_summary("No summary available.", "no summary available", {}, {}, 0.0);
}

void SummaryService::fail(uint16_t status, std::string body) {
  std::lock_guard lock(mutex_);
  // Replaces the whole reply, so a delay set by an earlier answer does not carry over.
  reply_ = ScriptedReply::json(status, std::move(body));
}

void SummaryService::never_answer() {
  std::lock_guard lock(mutex_);
  reply_ = ScriptedReply::silent();
}

std::size_t SummaryService::request_count() const {
  std::lock_guard lock(mutex_);
  return arrivals_.size();
}

std::vector<nlohmann::ordered_json> SummaryService::payloads() const {
  std::vector<nlohmann::ordered_json> bodies;
  for (const auto& request : http_.requests())
    if (request.target == target) bodies.push_back(nlohmann::ordered_json::parse(request.body));
  return bodies;
}

std::vector<std::chrono::steady_clock::time_point> SummaryService::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

bool SummaryService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (request_count() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, for a request that came during the final sleep or when the limit is zero.
  return request_count() >= count;
}

}  // namespace tavrin_testing
