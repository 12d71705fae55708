/*
 * Checks FactReader, which answers reads of an element's facts by sending batches of calls through
 * a caller-given function and can keep facts while a walk is open. A walk from beginWalk belongs
 * to its thread and nests with an empty inner scope, and forgetAll from any thread empties it.
 * Reads skip facts that kept states make pointless and fold several properties into one GetAll
 * where a per-bus predicate allows. They also take answers read ahead on a SerialQueue.
 */
#include "platform/linux/atspi/FactReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/Queue.h"

namespace orvik::atspi {
namespace {

// Answers every name read with "live" and counts the calls.
struct Application {
  // Counts individual calls, not batches.
  int calls = 0;
  // Each call's arguments are sunk and released so a floating variant is not leaked, and every
  // call gets the same answer.
  FactReader reader{[this](std::vector<Call> batch) {
    std::vector<Reply> replies;
    for (auto& call : batch) {
      if (call.arguments) g_variant_unref(g_variant_ref_sink(call.arguments));
      ++calls;
      replies.push_back(named("live"));
    }
    return replies;
  }};
  // Bus name and object path of the element the reads go to; facts are kept and read under node
  // number 3.
  Entry entry{":1.7", "/org/a11y/atspi/accessible/3", 42};

  // Wraps a string as a one-item tuple holding a variant, the shape of a property read's reply.
  static Reply named(const char* name) {
    GVariant* boxed = g_variant_new_variant(g_variant_new_string(name));
    Reply reply;
    reply.value = Variant::take(g_variant_new_tuple(&boxed, 1));
    return reply;
  }
  // Keeps a Name fact for node 3, which only takes effect while a walk is open on the calling
  // thread.
  void keepName(const char* name) {
    Facts facts;
    facts.put(Fact::Name, named(name));
    reader.keep(3, std::move(facts));
  }
  // Reads the Name of node 3 and yields "" when no string comes back.
  std::string readName() {
    return stringIn(reader.read(Target{3, &entry, facts({Fact::Name})}, 100).get(Fact::Name)).value_or("");
  }
};

// The call count stays at 1 inside the walk, so both reads there were answered from the kept fact.
TEST(FactReader, KeptFactsAnswerOnlyWithinTheWalkThatKeptThem) {
  Application app;
  app.keepName("old");
  EXPECT_EQ(app.readName(), "live") << "outside a walk nothing is kept";
  EXPECT_EQ(app.calls, 1);
  {
    auto walk = app.reader.beginWalk();
    app.keepName("ahead");
    EXPECT_EQ(app.readName(), "ahead");
    EXPECT_EQ(app.readName(), "ahead");
    EXPECT_EQ(app.calls, 1);
    {
      auto inner = app.reader.beginWalk();
      EXPECT_EQ(app.readName(), "live") << "a nested walk starts empty";
    }
    EXPECT_EQ(app.readName(), "ahead") << "the outer walk is open again";
    std::string elsewhere;
    // The thread is joined before the check, so elsewhere is set; the read there does not see this
    // thread's walk.
    std::thread([&] { elsewhere = app.readName(); }).join();
    EXPECT_EQ(elsewhere, "live") << "another thread is not in the walk";
  }
  EXPECT_EQ(app.readName(), "live") << "a separate look after the walk asks the application";
}

// forgetAll on another thread empties the walk opened on this one. A read then asks the
// application again, and facts kept afterwards are used.
TEST(FactReader, AChangeDropsWhatAnOpenWalkKept) {
  Application app;
  auto walk = app.reader.beginWalk();
  app.keepName("ahead");
  std::thread([&] { app.reader.forgetAll(); }).join();
  EXPECT_EQ(app.readName(), "live");
  app.keepName("again");
  EXPECT_EQ(app.readName(), "again") << "the walk keeps facts read after the change";
}

// What only a shown element needs is not asked of one whose kept states say
// it is not visible; without kept states nothing is left out.
TEST(FactReader, WhatOnlyShownElementsNeedIsNotAskedOfInvisibleOnes) {
  // Builds a GetState-shaped reply of two state words.
  auto statesReply = [](bool visible) {
    guint32 words[2] = {visible ? (1u << 30) : (1u << 25), 0};  // visible, or showing only
    GVariant* array = g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, words, 2, sizeof(guint32));
    Reply reply;
    reply.value = Variant::take(g_variant_new_tuple(&array, 1));
    return reply;
  };
  // Without kept states, States, Name and Extents are each asked, which is 3 calls. Kept visible
  // states save the States call, leaving 2. Kept invisible states also save Extents, the one fact
  // listed as needed only by shown elements, leaving 1.
  struct Case {
    std::optional<bool> keptVisible;
    int calls;
  } cases[] = {{std::nullopt, 3}, {true, 2}, {false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keptVisible ? (*c.keptVisible ? "visible" : "not visible") : "no kept states");
    Application app;
    auto walk = app.reader.beginWalk();
    if (c.keptVisible) {
      Facts kept;
      kept.put(Fact::States, statesReply(*c.keptVisible));
      app.reader.keep(3, std::move(kept));
    }
    // The last list names the facts that are asked only of shown elements.
    Target target{3, &app.entry, facts({Fact::States, Fact::Name, Fact::Extents}), -1, facts({Fact::Extents})};
    Facts read = app.reader.read(target, 100);
    EXPECT_EQ(app.calls, c.calls);
    EXPECT_TRUE(read.has(Fact::Name));
    // Extents is present unless the kept states said the element is not visible.
    EXPECT_EQ(read.has(Fact::Extents), c.keptVisible != false);
  }
}

// Where the toolkit answers GetAll, name, description and an empty child
// list come from one call; what it cannot say is asked in a second batch,
// and an application that did not answer is not asked again.
TEST(FactReader, OneGetAllStandsForSeveralFactsWhereTheToolkitAnswersIt) {
  // Each case sets whether the bus answers GetAll, the child count that reply reports and any
  // fault GetAll returns, and it gives the expected calls of each batch and the fault expected on
  // Name.
  struct Case {
    const char* name;
    bool answersAll;
    int childCount;  // in the GetAll reply
    Fault allFault;
    std::vector<std::string> methods;  // of each batch, in order
    Fault nameFault;
  } cases[] = {
      {"no children", true, 0, Fault::None, {"GetAll GetState"}, Fault::None},
      {"children listed after", true, 2, Fault::None, {"GetAll GetState", "GetChildren"}, Fault::None},
      {"toolkit without GetAll", false, 0, Fault::None, {"GetState Get Get GetChildren"}, Fault::None},
      {"GetAll unsupported", true, 0, Fault::Unsupported, {"GetAll GetState", "Get Get GetChildren"}, Fault::None},
      {"application silent", true, 0, Fault::TimedOut, {"GetAll GetState"}, Fault::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> batches;
    // The batch function records each batch's methods joined by spaces. GetAll gets a property
    // dictionary or the case's fault, Get gets a name, and GetChildren gets one child. Any other
    // method, here GetState, gets a pair of zero state words.
    FactReader reader(
        [&](std::vector<Call> batch) {
          std::string methods;
          std::vector<Reply> replies;
          for (auto& call : batch) {
            if (call.arguments) g_variant_unref(g_variant_ref_sink(call.arguments));
            methods += (methods.empty() ? "" : " ") + std::string(call.method);
            Reply reply;
            std::string method = call.method;
            if (method == "GetAll" && c.allFault != Fault::None) {
              reply.fault = c.allFault;
            } else if (method == "GetAll") {
              reply.value = Variant::take(g_variant_new_parsed(
                  "({'Name': <'OK'>, 'Description': <'confirms'>, 'ChildCount': <%i>, 'Locale': <'C'>},)",
                  c.childCount));
            } else if (method == "Get") {
              reply.value = Variant::take(g_variant_new_parsed("(<'OK'>,)"));
            } else if (method == "GetChildren") {
              reply.value = Variant::take(g_variant_new_parsed("([(':1.7', objectpath '/a/1')],)"));
            } else {
              reply.value = Variant::take(g_variant_new_parsed("([uint32 0, 0],)"));
            }
            replies.push_back(std::move(reply));
          }
          batches.push_back(methods);
          return replies;
        },
        [&](const std::string& bus) { return c.answersAll && bus == ":1.7"; });
    Entry entry{":1.7", "/a/0", 42};
    Target target{1, &entry, facts({Fact::States, Fact::Name, Fact::Description, Fact::Children})};
    Facts read = reader.read(target, 100);
    EXPECT_EQ(batches, c.methods);
    ASSERT_TRUE(read.has(Fact::Name));
    EXPECT_EQ(read.get(Fact::Name)->fault, c.nameFault);
    // After a timeout the name carries the fault and no second batch was sent, so nothing more is
    // checked.
    if (c.nameFault != Fault::None) continue;
    EXPECT_EQ(stringIn(read.get(Fact::Name)), "OK");
    EXPECT_EQ(stringIn(read.get(Fact::Description)).has_value(), true);
    ASSERT_TRUE(read.has(Fact::Children));
    EXPECT_TRUE(read.get(Fact::Children)->ok());
    // A child count of zero from GetAll leaves an empty child list without a GetChildren call.
    // Every other case ends with the one child that the GetChildren reply lists.
    EXPECT_EQ(objectsIn(read.get(Fact::Children)).size(), c.childCount == 0 && c.answersAll && c.allFault == Fault::None ? 0u : 1u);
  }
}

// Facts read ahead on another thread answer the walk's later read of their
// nodes without a call of its own; a change in between makes them old, and
// a walk that ends first just drops them.
TEST(FactReader, FactsReadAheadAnswerTheWalkThatAskedForThem) {
  // calls counts every call, and fromQueue counts those made on the read-ahead queue, which answer
  // "ahead" rather than "asked".
  std::atomic<int> calls{0};
  std::atomic<int> fromQueue{0};
  support::SerialQueue queue("read-ahead test");
  FactReader reader([&](std::vector<Call> batch) {
    std::vector<Reply> replies;
    for (auto& call : batch) {
      if (call.arguments) g_variant_unref(g_variant_ref_sink(call.arguments));
      ++calls;
      if (queue.isCurrent()) ++fromQueue;
      replies.push_back(Application::named(queue.isCurrent() ? "ahead" : "asked"));
    }
    return replies;
  });
  Entry cell{":1.7", "/a/cell", 42};
  std::vector<Target> cells{{5, &cell, facts({Fact::Name})}, {6, &cell, facts({Fact::Name})}};
  auto nameOf = [&](uint64_t node) {
    return stringIn(reader.read(Target{node, &cell, facts({Fact::Name})}, 100).get(Fact::Name)).value_or("");
  };

  // Outside a walk readAhead makes no call, so the only call counted is the direct read.
  reader.readAhead(cells, 100, queue);
  EXPECT_EQ(nameOf(5), "asked") << "outside a walk nothing is read ahead";
  EXPECT_EQ(calls, 1);
  {
    auto walk = reader.beginWalk();
    // Both cells are read on the queue. The later reads take those answers, as shown by 3 calls in
    // all with 2 from the queue, with no sync first.
    reader.readAhead(cells, 100, queue);
    EXPECT_EQ(nameOf(6), "ahead");
    EXPECT_EQ(nameOf(5), "ahead");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(fromQueue, 2);

    // These read-aheads finish before sync returns, and forgetAll then makes them old, so node 5
    // is asked directly.
    reader.readAhead(cells, 100, queue);
    queue.sync([] {});
    reader.forgetAll();
    EXPECT_EQ(nameOf(5), "asked") << "a change made what was read ahead old";
    // This read-ahead may still be pending when the walk closes.
    reader.readAhead(cells, 100, queue);
  }
  // Waiting on the queue lets the pending read-ahead finish, making six queue calls in all. Its
  // results are dropped because their walk has ended.
  queue.sync([] {});
  EXPECT_EQ(fromQueue, 6) << "what the ended walk left was read and dropped";
}

}  // namespace
}  // namespace orvik::atspi
