// What events, mutexes and sections promise on both targets.

#include <atomic>
#include <future>

#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/shared_section.hpp"
#include "support/child_process.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {
namespace {

using NamedObjects = MachineTest;

constexpr char kEvent[] = "Global\\test event";
constexpr char kReply[] = "Global\\test reply";
constexpr char kMutex[] = "Global\\test mutex";
constexpr char kSection[] = "Global\\test section";
constexpr std::size_t kSize = 4096;
constexpr std::uint32_t kRounds = 500;

std::shared_ptr<std::atomic<std::uint32_t>> FirstWord(const SharedSection& section) {
  return std::static_pointer_cast<std::atomic<std::uint32_t>>(section.Map(kSize));
}

bool IsFreeForAnotherThread(const NamedMutex& mutex) {
  return std::async(std::launch::async, [&] { return !!NamedLock(mutex, 0ms); }).get();
}

void ExpectToGiveUpAfter(Millis limit, const std::function<bool(Millis)>& wait) {
  const Deadline earliest(limit - 20ms);  // Windows may end a wait a clock tick early.
  EXPECT_FALSE(wait(limit));
  EXPECT_TRUE(earliest.Passed());
}

const Role kHolder("holder", [](const Arguments& name) {
  const auto event = NamedEvent::Create(kEvent, ResetMode::Manual);
  const auto mutex = NamedMutex::Create(kMutex);
  const auto word = FirstWord(SharedSection::Create(kSection, kSize));
  event.Set();
  ++*word;
  Announce(name[0]);
  SleepFor(kPatience);
});

TEST_F(NamedObjects, OutliveTheirCreatorAndGoWithTheirLastHolder) {
  ChildProcess creator(kHolder, {"creator"});
  ASSERT_TRUE(AwaitMark("creator"));
  ChildProcess second(kHolder, {"second"});
  ASSERT_TRUE(AwaitMark("second"));

  creator.Kill();
  EXPECT_TRUE(NamedEvent::Open(kEvent).Wait(0ms));
  EXPECT_TRUE(NamedMutex::Open(kMutex));
  ASSERT_TRUE(SharedSection::Open(kSection));
  EXPECT_EQ(*FirstWord(SharedSection::Open(kSection)), 2u);

  second.Kill();
  EXPECT_FALSE(NamedMutex::Open(kMutex));
  EXPECT_FALSE(NamedEvent::Create(kEvent, ResetMode::Manual).Wait(0ms));
  const auto anew = SharedSection::Create(kSection, kSize);
  EXPECT_FALSE(anew.Existed());
  EXPECT_EQ(*FirstWord(anew), 0u);
}

const Role kOwner("owner", [](const Arguments&) {
  const NamedLock outer(NamedMutex::Open(kMutex));
  const NamedLock inner(NamedMutex::Open(kMutex));
  Announce("owned");
  SleepFor(kPatience);
});

TEST_F(NamedObjects, AMutexGoesToTheWaiterWhenItsOwnerIsKilled) {
  const auto mutex = NamedMutex::Create(kMutex);
  ChildProcess owner(kOwner);
  ASSERT_TRUE(AwaitMark("owned"));
  ExpectToGiveUpAfter(250ms, [&](Millis limit) { return mutex.Lock(limit); });

  const auto killer = std::async(std::launch::async, [&] { owner.Kill(); });
  ASSERT_TRUE(mutex.Lock(kPatience));
  ASSERT_TRUE(NamedMutex::Open(kMutex).Lock(0ms));
  mutex.Unlock();
  EXPECT_FALSE(IsFreeForAnotherThread(mutex));
  mutex.Unlock();
  EXPECT_TRUE(IsFreeForAnotherThread(mutex));
}

void CountUnderTheMutex() {
  const auto mutex = NamedMutex::Open(kMutex);
  const auto count = FirstWord(SharedSection::Open(kSection));
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    const NamedLock lock(mutex);
    const std::uint32_t before = *count;
    if (round % 50 == 0) SleepFor(1ms);
    *count = before + 1;
  }
}

const Role kPartner("partner", [](const Arguments&) {
  const auto request = NamedEvent::Open(kEvent);
  const auto reply = NamedEvent::Open(kReply);
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(request.Wait(kPatience));
    reply.Set();
  }
  CountUnderTheMutex();
});

TEST_F(NamedObjects, TwoProcessesLoseNoSignalAndNoUpdate) {
  const auto request = NamedEvent::Create(kEvent, ResetMode::Auto);
  const auto reply = NamedEvent::Create(kReply, ResetMode::Auto);
  const auto never = NamedEvent::Unnamed(ResetMode::Auto);
  const auto mutex = NamedMutex::Create(kMutex);
  const auto count = FirstWord(SharedSection::Create(kSection, kSize));
  ChildProcess partner(kPartner);
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    request.Set();
    ASSERT_EQ(NamedEvent::WaitAny({&never, &reply}, kPatience), 1u);
  }
  CountUnderTheMutex();
  EXPECT_EQ(partner.Wait(), 0);
  EXPECT_EQ(*count, 2 * kRounds);
}

TEST_F(NamedObjects, AManualEventReleasesAllWaitersAndAnAutomaticOneReleasesOne) {
  const auto manual = NamedEvent::Create(kEvent, ResetMode::Manual);
  const auto automatic = NamedEvent::Create(kReply, ResetMode::Auto);
  std::atomic<int> past_manual = 0, past_automatic = 0;
  const auto wait = [&] {
    past_manual += manual.Wait(kPatience);
    past_automatic += automatic.Wait(kPatience);
  };
  const std::jthread first(wait), second(wait);

  manual.Set();
  EXPECT_TRUE(Eventually([&] { return past_manual == 2; }));
  for (const int released : {1, 2}) {
    automatic.Set();
    EXPECT_TRUE(Eventually([&] { return past_automatic >= released; }));
    EXPECT_FALSE(automatic.Wait(50ms));
    EXPECT_EQ(past_automatic, released);
  }

  EXPECT_TRUE(NamedEvent::Create(kEvent, ResetMode::Auto).Wait(0ms));
  EXPECT_TRUE(manual.Wait(0ms)) << "creating it again must not change its mode";
  manual.Reset();
  ExpectToGiveUpAfter(100ms, [&](Millis limit) { return manual.Wait(limit); });
}

TEST_F(NamedObjects, WaitAnyTakesOnlyTheFirstSignalAndPassesOverEmptyEvents) {
  const NamedEvent empty;
  const auto first = NamedEvent::Unnamed(ResetMode::Auto);
  const auto second = NamedEvent::Create(kEvent, ResetMode::Auto);
  const auto any = [&](Millis limit) {
    return NamedEvent::WaitAny({&empty, &first, &second}, limit);
  };
  empty.Set();
  second.Set();
  second.Set();
  first.Set();
  EXPECT_EQ(any(0ms), 1u);
  EXPECT_EQ(any(0ms), 2u);
  ExpectToGiveUpAfter(100ms, [&](Millis limit) { return any(limit).has_value(); });
  ExpectToGiveUpAfter(100ms, [&](Millis limit) { return empty.Wait(limit); });
}

/// A kind of named object, and the name that the holder role keeps one of this kind under.
struct Kind {
  const char* label;
  const char* held_name;
  std::function<bool(const char*)> create, open;

  /// Holds an object of this kind under the name, and gives a check that the name still leads to
  /// that same object and that it works.
  std::function<std::function<bool()>(const char*)> hold;
};

const Kind kKinds[] = {
    {"event", kEvent, [](const char* name) { return !!NamedEvent::Create(name, ResetMode::Auto); },
     [](const char* name) { return !!NamedEvent::Open(name); },
     [](const char* name) -> std::function<bool()> {
       const auto event = NamedEvent::Create(name, ResetMode::Manual);
       return [event, name] {
         event.Set();
         const bool seen = NamedEvent::Open(name).Wait(0ms);
         event.Reset();
         return seen;
       };
     }},
    {"mutex", kMutex, [](const char* name) { return !!NamedMutex::Create(name); },
     [](const char* name) { return !!NamedMutex::Open(name); },
     [](const char* name) -> std::function<bool()> {
       const auto mutex = NamedMutex::Create(name);
       return [mutex, name] {
         const NamedLock lock(mutex, 0ms);
         return lock && !IsFreeForAnotherThread(NamedMutex::Open(name));
       };
     }},
    {"section", kSection, [](const char* name) { return !!SharedSection::Create(name, kSize); },
     [](const char* name) { return !!SharedSection::Open(name); },
     [](const char* name) -> std::function<bool()> {
       const auto word = FirstWord(SharedSection::Create(name, kSize));
       return [word, name] {
         const auto again = FirstWord(SharedSection::Open(name));
         if (!word || !again) return false;
         ++*word;
         return *again == *word;
       };
     }},
};

TEST_F(NamedObjects, ShareOneNamespaceAcrossKindsWhileTheNameIsHeld) {
  const auto expect_refused = [](const Kind& holder, const Kind& other, const char* name) {
    EXPECT_FALSE(other.create(name)) << other.label << " under the name of the " << holder.label;
    EXPECT_FALSE(other.open(name)) << other.label << " under the name of the " << holder.label;
  };
  for (const Kind& holder : kKinds) {
    for (const Kind& other : kKinds) {
      if (&holder == &other) continue;
      {
        const auto still_usable = holder.hold(kReply);
        ASSERT_TRUE(still_usable());
        expect_refused(holder, other, kReply);
        EXPECT_TRUE(still_usable()) << holder.label;
      }
      EXPECT_TRUE(other.hold(kReply)())
          << other.label << " once the " << holder.label << " is gone";
    }
  }

  ChildProcess child(kHolder, {"holder"});
  ASSERT_TRUE(AwaitMark("holder"));
  for (const Kind& holder : kKinds) {
    for (const Kind& other : kKinds) {
      if (&holder != &other) expect_refused(holder, other, holder.held_name);
    }
  }
  EXPECT_TRUE(NamedEvent::Open(kEvent).Wait(0ms));
  EXPECT_TRUE(NamedLock(NamedMutex::Open(kMutex), 0ms));
  const auto word = FirstWord(SharedSection::Open(kSection));
  ASSERT_TRUE(word);
  EXPECT_EQ(*word, 1u);
}

TEST_F(NamedObjects, RefuseWhatIsMissingOrTooSmall) {
  EXPECT_FALSE(NamedEvent::Open(kEvent));
  EXPECT_FALSE(NamedLock(NamedMutex::Open(kMutex), kForever));
  EXPECT_FALSE(SharedSection::Open(kSection).Map(1));
  EXPECT_FALSE(SharedSection::Create(kSection, 0));
  EXPECT_FALSE(SharedSection::Create(kSection, kSize, 0));

  const auto section = SharedSection::Create(kSection, kSize);
  const auto larger = SharedSection::Create(kSection, 100 * kSize);
  EXPECT_TRUE(larger.Existed());
  EXPECT_FALSE(larger.Map(100 * kSize));
}

}  // namespace
}  // namespace norvalib::test
