// /api/find against the find command, and its refusals.
#include <sstream>

#include "tests/explorer/explorer_support.h"

namespace {

// One server process and one folder serve all tests of the suite, so these tests must not depend
// on each other's order or change what the server reads.
class ServedFind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist first: the server starts in it and its standard error file lies
    // there.
    folder_ = new TempDir("explorer-find");
    server_ = new ExplorerServer({"--jobs", "2"}, folder_->path());
    ASSERT_GT(server_->port(), 0) << server_->first_line() << server_->err();
  }
  static void TearDownTestSuite() {
    // The reverse of the setup: the child is ended before its working folder goes.
    delete server_;
    delete folder_;
  }
  static ExplorerServer* server_;
  static TempDir* folder_;
};
ExplorerServer* ServedFind::server_ = nullptr;
TempDir* ServedFind::folder_ = nullptr;

// The command's line "chunk=X,Y tile=X,Y distance=D region_chunks=N" in the
// JSON object the page gets.
std::string as_json(const std::string& line) {
  // Splitting at spaces relies on the four words coming in this order. "chunk=3,-2 tile=96,-64
  // distance=5 region_chunks=9" becomes
  // {"chunk":{"x":"3","y":"-2"},"tile":{"x":"96","y":"-64"},"distance":5,"region_chunks":9}.
  std::istringstream words(line);
  std::string chunk, tile, distance, size;
  words >> chunk >> tile >> distance >> size;
  // Coordinates become quoted strings, while distance and size stay bare numbers. The body is
  // compared as text, so quoting and field order both count.
  auto pair = [](std::string word) {
    word = word.substr(word.find('=') + 1);
    const size_t comma = word.find(',');
    return "{\"x\":\"" + word.substr(0, comma) + "\",\"y\":\"" + word.substr(comma + 1) + "\"}";
  };
  auto value = [](const std::string& word) { return word.substr(word.find('=') + 1); };
  return "{\"chunk\":" + pair(chunk) + ",\"tile\":" + pair(tile) + ",\"distance\":" +
         value(distance) + ",\"region_chunks\":" + value(size) + "}";
}

TEST_F(ServedFind, AnswersWhatTheCommandPrints) {
  struct Case {
    std::string query;
    std::vector<std::string> args;
  };
  // Each query and its arguments describe the same search. The second case spells the biome in
  // lower case only in the query; the last omits --seed, so the command's default must equal the
  // query's seed.
  const Case cases[] = {
      {"seed=10172020&x=0&y=0&biome=Lake",
       {"--seed", "10172020", "--from", "0,0", "--biome", "Lake"}},
      {"seed=-5&x=-300&y=2000&biome=forest&min_chunks=3&limit=7&radius=40",
       {"--seed", "-5", "--from", "-300,2000", "--biome", "Forest", "--min-chunks", "3",
        "--limit", "7", "--radius", "40"}},
      {"seed=10172020&x=10&y=10&biome=Lake&radius=0", {"--from", "10,10", "--biome", "Lake",
                                                      "--radius", "0"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult found = run_worldtool(args, folder_->path());
    ASSERT_EQ(found.status, 0) << found.err;
    std::string expected = "{\"results\":[";
    std::istringstream lines(found.out);
    // Commas go between results only; a search that prints nothing expects an empty array.
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
      if (!first) expected += ',';
      first = false;
      expected += as_json(line);
    }
    expected += "]}\n";
    Answer a = http_get(server_->port(), "/api/find?" + c.query);
    EXPECT_EQ(a.status, 200) << c.query << ": " << a.body;
    EXPECT_EQ(a.headers["content-type"], "application/json");
    EXPECT_EQ(a.body, expected) << c.query;
  }
}

TEST_F(ServedFind, BadQueriesGetAOneLine400NamingTheValue) {
  struct Case {
    std::string query;
    std::string says;
  };
  // The texts are sought in the raw JSON body, so a quote in a message appears there with its
  // backslash. Several values sit one step past a limit: radius 4097 against 4096, limit 101
  // against 100, and x 2147483648, which is 2^31.
  const Case cases[] = {
      {"x=0&y=0&biome=Lake", "missing query parameter \\\"seed\\\""},
      {"seed=1&x=0&y=0", "missing query parameter \\\"biome\\\""},
      {"seed=1&x=0&y=0&biome=Swamp", "biome must be Grasslands, Forest, Desert or Lake"},
      {"seed=1&x=0&y=0&biome=Lake&radius=4097", "radius 4097 is out of range: 0 to 4096"},
      {"seed=1&x=0&y=0&biome=Lake&radius=-1", "radius -1 is out of range"},
      {"seed=1&x=0&y=0&biome=Lake&min_chunks=0", "minimum size 0 is out of range"},
      {"seed=1&x=0&y=0&biome=Lake&limit=101", "limit 101 is out of range: 1 to 100"},
      {"seed=1&x=2147483648&y=0&biome=Lake", "x 2147483648 is out of range"},
      {"seed=1&x=0&y=1e3&biome=Lake", "y must be a whole number in plain decimal"},
      {"seed=1&x=0&y=0&biome=Lake&limit=05", "limit must be a whole number"},
      {"seed=1&x=0&y=0&biome=Lake&near=1", "unknown query parameter"},
      {"seed=1&x=0&y=0&biome=Lake&biome=Forest", "given more than once"},
  };
  for (const Case& c : cases) {
    Answer a = http_get(server_->port(), "/api/find?" + c.query);
    EXPECT_EQ(a.status, 400) << c.query << ": " << a.body;
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(a.body.rfind("{\"error\":\"", 0), 0u) << c.query << ": " << a.body;
    EXPECT_NE(a.body.find(c.says), std::string::npos) << c.query << ": " << a.body;
    // The first line feed must be the last character, so there is exactly one. An empty body would
    // slip through, as npos equals 0 - 1, but the prefix check above fails it.
    EXPECT_EQ(a.body.find('\n'), a.body.size() - 1) << "one line: " << a.body;
  }
}

}  // namespace
