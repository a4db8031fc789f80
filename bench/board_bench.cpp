// The project board's own cost against the loopback round trip that carries
// it: a board page of 1,000 tasks (about 1 MiB) fetched from the local test
// peer, then the command's codec work on it (the board read and written
// again for the front end, and an update's arguments read and its body
// written). The codec's share should stay under 10% of the round trip.
//
// Not part of the test suite: `make bench` runs it.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/console/projects/records.h"
#include "desktop/console/projects/requests.h"
#include "json/json.h"
#include "median.h"
#include "platform/http_client.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

using namespace desktop::console::projects;

std::string board_of(int tasks) {
  ProjectsBoard board;
  board.project = {.id = "0f8fad5b-d9cb-469f-a165-70867728950e", .name = "Launch"};
  for (int i = 0; i < tasks; ++i) {
    board.tasks.push_back(ProjectsTask{
        .id = "task-" + std::to_string(i),
        .project_id = board.project.id,
        .title = "Task number " + std::to_string(i) + " of the launch plan",
        .description = std::string(780, 'd'),
        .assignee_id = "member-" + std::to_string(i % 12),
        .priority_id = i % 3 == 0 ? std::optional<std::string>("high") : std::nullopt,
        .due_date = "2026-12-31",
        .status_id = "status-" + std::to_string(i % 5),
        .version = std::to_string(1000 + i),
        .allowed_actions = {ProjectsTaskAction::update_title, ProjectsTaskAction::assign,
                            ProjectsTaskAction::change_status, ProjectsTaskAction::complete},
        .allowed_status_ids = {"status-0", "status-1", "status-2"},
    });
  }
  for (int i = 0; i < 12; ++i) board.members.push_back({"member-" + std::to_string(i), "Member " + std::to_string(i)});
  for (int i = 0; i < 5; ++i)
    board.statuses.push_back({"status-" + std::to_string(i), "Status", i == 4, static_cast<std::uint32_t>(i)});
  board.refresh_generation = "generation-42";
  return json::to_string(board);
}

const std::string update_arguments =
    R"({"mutation_id":"m-1","expected_version":"1007","title":"New title","description":{"kind":"set","value":"x"},)"
    R"("priority":{"kind":"clear"}})";

}  // namespace
}  // namespace tarvik::bench

int main() {
  using namespace tarvik;
  using namespace tarvik::bench;
  const std::string board = board_of(1000);
  test_support::HttpPeer peer;
  peer.on("GET", "/v2/projects/p/board", test_support::reply_json(200, board));
  const platform::HttpClient client = platform::HttpClient::with_timeout(std::chrono::seconds(30));
  const auto round_trip = [&] {
    auto response = client.send(platform::HttpRequest::get(peer.url("/v2/projects/p/board")));
    return response ? response->bytes().size() : 0;
  };
  const auto read = [&] { return json::from_text<ProjectsBoard>(board).has_value(); };
  const ProjectsBoard decoded = json::from_text<ProjectsBoard>(board).value();
  const auto write = [&] { return json::to_string(decoded).size(); };
  const auto codec = [&] {
    auto read = json::from_text<ProjectsBoard>(board);
    auto update = json::from_text<ProjectsUpdateTaskRequest>(update_arguments);
    return (read ? json::to_string(*read).size() : 0) + (update ? json::to_string(*update).size() : 0);
  };
  round_trip();  // the connection opened once, as the product's pool keeps it
  const double trip = median_seconds(round_trip, 31);
  const double own = median_seconds(codec, 31);
  std::printf("board of 1,000 tasks (%zu bytes): loopback round trip %.3f ms, codec %.3f ms (read %.3f, write %.3f)\n",
              board.size(), trip * 1e3, own * 1e3, median_seconds(read, 31) * 1e3, median_seconds(write, 31) * 1e3);
  std::printf("board codec / loopback round trip: %.3f (target < 0.10)\n", own / trip);
}
