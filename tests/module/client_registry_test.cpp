/*
 * Checks the client registry, State: whom it notifies and in what order, what it reports on
 * misuse, and how long it keeps clients alive. Most rules are table cases, short scripts of steps
 * run in one task on the active object, after which the delivery log and the captured trace are
 * compared with the expected lists. The single tests below the table cover what a script can't
 * express, such as object identity, lifetime, a throwing client and calls from a foreign thread.
 */
#include "state.h"

#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_client.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::brulo::zelk::colorcalibration::State;
using qor::iface::tesk::IActiveObject;
using qor::iface::tesk::IObjectFactory;
using zelk::testing::DeliveryLog;
using zelk::testing::makeResult;
using zelk::testing::RecordingClient;
using zelk::testing::runOn;
using zelk::testing::TraceCapture;

constexpr char kAlreadySubscribed[] = "Client already subscribed!";
constexpr char kNotSubscribed[] = "Client wasn't subscribed!";
constexpr char kNotEmpty[] = "mClients not empty";
constexpr char kEmptyClient[] = "Empty client not subscribed!";
constexpr char kStateSource[] = "colorcalibration/k217/lib/src/state.cpp";

// Gives the function that must be named in each report. The lookup uses at, so a message missing
// from this map throws and fails the test.
const std::map<std::string, std::string> kReportingFunction = {
    {kAlreadySubscribed, "qor::brulo::zelk::colorcalibration::State::addClient"},
    {kNotSubscribed, "qor::brulo::zelk::colorcalibration::State::removeClient"},
    {kNotEmpty, "qor::brulo::zelk::colorcalibration::State::vorel_infraRegister"},
    {kEmptyClient, "qor::brulo::zelk::colorcalibration::State::addClient"},
};

// A registry on its own active object; the test body calls it in tasks
// there, as the module does.
class ClientRegistryTest : public ::testing::Test {
 protected:
  void onActiveObject(const std::function<void()>& work) { runOn(*mActive, work); }

  // Clients made here share mLog, so it shows the order of deliveries across clients. The label
  // need not be unique.
  std::shared_ptr<RecordingClient> makeClient(const std::string& label) {
    return std::make_shared<RecordingClient>(label, mLog);
  }

  std::shared_ptr<IActiveObject> mActive =
      IObjectFactory::GetObjectFactory()->createActiveObject("TEST_REGISTRY");
  std::shared_ptr<State> mState = std::make_shared<State>(mActive);
  std::shared_ptr<DeliveryLog> mLog = std::make_shared<DeliveryLog>();
  TraceCapture mCapture;
};

// A sequence of registry operations on the clients A, B and C (and 0, an
// empty client reference), all run in one task, and what must come of it.
struct RegistryCase {
  const char* name;
  // Space-separated: +X adds client X, -X removes it, n notifies a new
  // result, i is vorel_infraRegister, s is vorel_stop.
  const char* steps;
  // Per notification, the labels of the clients it reached, in order.
  std::vector<std::string> reached;
  // The messages expected over the whole script, in the order they are reported.
  std::vector<std::string> fatals;
};

// GoogleTest finds this function by its name and argument type and uses it to show a failing case
// by name and script instead of as raw bytes.
void PrintTo(const RegistryCase& registryCase, std::ostream* out) {
  *out << registryCase.name << " [" << registryCase.steps << "]";
}

class ClientRegistryCaseTest : public ClientRegistryTest,
                               public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(ClientRegistryCaseTest, ReachesTheListedClientsAndReportsMisuse) {
  const RegistryCase& registryCase = GetParam();
  // The key 0 stands for an empty reference, so +0 and -0 pass a null pointer to the registry. A
  // letter that is not in the map makes at throw.
  const std::map<char, std::shared_ptr<RecordingClient>> clients = {
      {'A', makeClient("A")}, {'B', makeClient("B")}, {'C', makeClient("C")}, {'0', nullptr}};
  int notifications = 0;
  onActiveObject([&] {
    std::istringstream steps(registryCase.steps);
    // The first character selects the operation, and for + and - the second one selects the
    // client: +B adds the client labelled B.
    for (std::string step; steps >> step;) {
      switch (step[0]) {
        case '+':
          mState->addClient(clients.at(step[1]));
          break;
        case '-':
          mState->removeClient(clients.at(step[1]));
          break;
        case 'n':
          // Results are numbered from 1 in the order of the n steps; the loop below looks them up
          // by the same numbers.
          mState->notifyClients(makeResult(++notifications));
          break;
        case 'i':
          mState->vorel_infraRegister();
          break;
        case 's':
          mState->vorel_stop();
          break;
        default:
          // FAIL returns from the lambda, so the remaining steps are skipped, while the
          // comparisons after the task still run.
          FAIL() << "unknown step " << step;
      }
    }
  });

  std::vector<std::string> reached;
  // A notification that reached nobody still adds an empty string. A script with one n and no
  // clients therefore expects {""}, not an empty list.
  for (int sequence = 1; sequence <= notifications; ++sequence) {
    reached.push_back(mLog->labelsOf(sequence));
  }
  EXPECT_EQ(reached, registryCase.reached);
  EXPECT_EQ(mCapture.fatalMessages(), registryCase.fatals);
  for (const auto& fatal : mCapture.fatals()) {
    EXPECT_EQ(fatal.function, kReportingFunction.at(fatal.message));
    EXPECT_EQ(fatal.file, kStateSource);
    EXPECT_EQ(fatal.component, 11504);
  }
}

// A repeated subscription is reported but still listed, and one removal takes out all entries of
// that client. In the interleaved case the list is A B A B C; -A leaves B B C, so the first n
// reaches BBC, and after +A the second reaches BBCA. The two reports come from the second A and
// the second B; the last +A is silent because A was no longer listed.
const RegistryCase kRegistryCases[] = {
    {"EmptyListCallsNobody", "n", {""}, {}},
    {"DeliversInOrderOfSubscription", "+A +B +C n", {"ABC"}, {}},
    {"LaterSubscriptionsComeLater", "+C +A n +B n", {"CA", "CAB"}, {}},
    {"DoubleSubscriptionReportsOnceDeliversTwiceOneRemovalRemovesBoth",
     "+A +A n -A n",
     {"AA", ""},
     {kAlreadySubscribed}},
    {"RemovingAFromABALeavesB", "+A +B +A -A n", {"B"}, {kAlreadySubscribed}},
    {"RemovalKeepsTheOthersInOrder", "+A +B +C -B n", {"AC"}, {}},
    {"UnknownRemovalIsReportedAndChangesNothing", "+A -B n", {"A"}, {kNotSubscribed}},
    {"SecondRemovalIsUnknown", "+A -A -A n", {""}, {kNotSubscribed}},
    {"InfraRegisterWithEmptyListDoesNothing", "i +A n", {"A"}, {}},
    {"InfraRegisterWithAClientReportsAndKeepsIt", "+A i n", {"A"}, {kNotEmpty}},
    {"StopDropsEveryClient", "+A +B +A s n", {""}, {kAlreadySubscribed}},
    {"StopOnEmptyListDoesNothing", "s n", {""}, {}},
    {"ClientsSubscribeAgainAfterStop", "+A s +A n", {"A"}, {}},
    {"EmptyClientIsReportedAndNeverListed", "+0 +A n i", {"A"}, {kEmptyClient, kNotEmpty}},
    {"EmptyClientAloneLeavesTheListEmpty", "+0 i -0 n", {""}, {kEmptyClient, kNotSubscribed}},
    {"InterleavedDoublesKeepTheirOrderWhenOneGoes",
     "+A +B +A +B +C -A n +A n",
     {"BBC", "BBCA"},
     {kAlreadySubscribed, kAlreadySubscribed}},
    {"RemovedClientSubscribesAgainWithoutReport", "+A +A -A +A n", {"A"}, {kAlreadySubscribed}},
};

// The case name becomes part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ClientRegistryCaseTest,
                         ::testing::ValuesIn(kRegistryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientRegistryTest, EveryClientSeesTheOneResultObject) {
  onActiveObject([&] {
    for (const char* label : {"A", "B", "C"}) {
      // No reference is kept here, so the registry's list alone keeps these clients alive until
      // the notification.
      mState->addClient(makeClient(label));
    }
    mState->notifyClients(makeResult(1));
  });
  const auto deliveries = mLog->deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[1].result, deliveries[0].result);
  EXPECT_EQ(deliveries[2].result, deliveries[0].result);
}

// Clients are told apart by object, not by content. Both carry the label X, so the log's labels
// can't separate them and the test compares addresses. Removing the first leaves result 2 to the
// second alone, which makes three deliveries in all.
TEST_F(ClientRegistryTest, EqualLookingClientsAreTwoClients) {
  const auto first = makeClient("X");
  const auto second = makeClient("X");
  onActiveObject([&] {
    mState->addClient(first);
    mState->addClient(second);
    mState->notifyClients(makeResult(1));
    mState->removeClient(first);
    mState->notifyClients(makeResult(2));
  });
  EXPECT_TRUE(mCapture.fatals().empty());
  const auto deliveries = mLog->deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].client, first.get());
  EXPECT_EQ(deliveries[1].client, second.get());
  EXPECT_EQ(deliveries[2].client, second.get());
  EXPECT_EQ(deliveries[2].sequence, 2);
}

TEST_F(ClientRegistryTest, ListedClientWithoutOutsideReferencesStillReceives) {
  auto client = makeClient("A");
  const std::weak_ptr<RecordingClient> watched = client;
  // Moving the pointer in leaves the list with the only owning reference; the weak pointer watches
  // without keeping the client alive.
  onActiveObject([&] { mState->addClient(std::move(client)); });
  onActiveObject([&] { mState->notifyClients(makeResult(1)); });
  EXPECT_EQ(mLog->labelsOf(1), "A");
  EXPECT_FALSE(watched.expired());

  // lock creates an owning reference for the length of this call. Once the task is over and the
  // list entry is gone, nothing holds the client and it must be destroyed.
  onActiveObject([&] { mState->removeClient(watched.lock()); });
  EXPECT_TRUE(watched.expired());
}

// The throwing client is the middle one: the one after it misses that result
// only, since the active object reports the exception and runs on.
TEST_F(ClientRegistryTest, ThrowingClientEndsThatDeliveryOnly) {
  bool thrown = false;
  // Throws on the first result only. B appears in the log for that result as well, so the delivery
  // is recorded before this function runs.
  const auto throwing = std::make_shared<RecordingClient>("B", mLog, [&](const auto&) {
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("client failed");
    }
  });
  onActiveObject([&] {
    mState->addClient(makeClient("A"));
    mState->addClient(throwing);
    mState->addClient(makeClient("C"));
  });
  for (int sequence : {1, 2}) {
    // Posted as separate tasks, so the exception from result 1 ends only its own task and result 2
    // still runs. The lambda copies the sequence number because the loop variable has changed or
    // gone by the time the task runs.
    mActive->post([state = mState, sequence] { state->notifyClients(makeResult(sequence)); });
  }
  zelk::testing::drainActiveObjects();

  EXPECT_EQ(mLog->labelsOf(1), "AB");
  EXPECT_EQ(mLog->labelsOf(2), "ABC");
  const auto fatals = mCapture.fatalMessages();
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_NE(fatals[0].find("client failed"), std::string::npos);
  // A delivery cut short by an exception must not leave an extra reference to the client behind.
  EXPECT_EQ(throwing.use_count(), 2);  // this test's and the list's
}

TEST_F(ClientRegistryTest, AccessOffTheActiveObjectIsReportedUnderTheRegistrysName) {
  // The single report comes from the data access inside vorel_stop and names State's InnerData;
  // the function adds no guard report of its own.
  mState->vorel_stop();
  const auto fatals = mCapture.fatals();
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_EQ(fatals[0].message, "Illegal access: active object thread required");
  EXPECT_EQ(fatals[0].function,
            "qor::iface::tesk::Inner<struct "
            "qor::brulo::zelk::colorcalibration::State::InnerData>::get");
}

TEST_F(ClientRegistryTest, DestroyedOffTheActiveObjectItReleasesItsClientsSilently) {
  auto client = makeClient("A");
  const std::weak_ptr<RecordingClient> watched = client;
  onActiveObject([&] { mState->addClient(std::move(client)); });
  // Drops the only reference to the registry on the test's thread. The list must go with it,
  // releasing the client, and the trace must stay empty.
  mState.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(mCapture.records().empty());
}

}  // namespace
