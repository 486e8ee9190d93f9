// The PROJ calls the layer makes, as PROJ sees them. This program is linked
// with --wrap for every PROJ function the layer calls and for the mutex lock
// and unlock, so each call below is recorded with its context, its objects
// and the mutexes the calling thread held at that moment. Everything runs on
// one thread.

#include <gtest/gtest.h>
#include <proj.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "proj/context.hpp"
#include "proj/crs.hpp"
#include "proj/exception.hpp"
#include "proj/geo_conversions.hpp"
#include "proj/module_objects.hpp"
#include "proj/transformer.hpp"
#include "test_support.hpp"

namespace {

// Each kind of call the wrappers record. The enumerators index the table in name(), so a new one
// must be added there at the same position.
enum class Op {
  lock,
  unlock,
  context_create,
  context_destroy,
  search_paths,
  context_errno,
  errno_string,
  create,
  get_cs,
  axis_count,
  axis_info,
  area_of_use,
  crs_to_crs,
  coord,
  trans,
  errno_reset,
  destroy,
};

const char* name(Op op) {
  // Indexed by the enumerator's value, so this must list the names in the enumerators' order.
  // context_errno reads "errno" here, and the expected call sequences in the tests below use that
  // spelling.
  static const char* const names[] = {
      "lock",         "unlock", "context_create", "context_destroy", "search_paths", "errno",
      "errno_string", "create", "get_cs",         "axis_count",      "axis_info",    "area_of_use",
      "crs_to_crs",   "coord",  "trans",          "errno_reset",     "destroy"};
  return names[static_cast<int>(op)];
}

// One recorded call. Fields that do not apply to its kind keep their defaults, and the tests rely
// on that: a non-lock entry has a null mutex, and proj_coord has a null context.
struct Entry {
  Op op;
  const void* mutex = nullptr;    // lock and unlock
  PJ_CONTEXT* context = nullptr;  // the call's context, or that of the PJ it is given
  PJ* object = nullptr;           // the PJ given, or made
  PJ* target = nullptr;           // crs_to_crs: the target CRS
  PJ* result = nullptr;           // create, get_cs, crs_to_crs: the PJ made
  std::string text;               // create: the description
  std::array<double, 4> coord{};  // coord: its arguments
  // A copy of held_now() taken when the entry is made, so a later lock or unlock does not change
  // what this call is said to have held.
  std::vector<const void*> held;  // the mutexes held at the call
};

// Never destroyed: the module-wide objects make calls after every other
// static of this program may be gone.
std::vector<Entry>& calls() {
  // Allocated with new and never deleted, so check_module_teardown can still read the log from its
  // exit handler during static destruction.
  static auto* const log = new std::vector<Entry>;
  return *log;
}
// The mutexes the single thread holds, in the order it locked them.
std::vector<const void*>& held_now() {
  static auto* const held = new std::vector<const void*>;
  return *held;
}
// Maps each PJ returned through a wrapper to the context it was made in. proj_trans,
// proj_errno_reset and proj_destroy take no context, and this map is how their entries are given
// one.
std::map<const PJ*, PJ_CONTEXT*>& owners() {
  static auto* const map = new std::map<const PJ*, PJ_CONTEXT*>;
  return *map;
}
// When set, proj_context_errno_string answers with this text (null included).
bool override_errno_string = false;
// Returned as is while override_errno_string is set; EmptyReasonTextTest sets it to an empty
// string and to null.
const char* errno_string_override = nullptr;

// Returns a reference to the new back entry. That reference is only good until the next push_back,
// so wrappers that call into PROJ afterwards save the index first and write through it, because
// the real call may lock mutexes and append entries.
Entry& note(Op op, PJ_CONTEXT* context = nullptr, PJ* object = nullptr) {
  Entry entry;
  entry.op = op;
  entry.context = context;
  entry.object = object;
  entry.held = held_now();
  calls().push_back(std::move(entry));
  return calls().back();
}

// Null for a PJ that no wrapper returned, or one already destroyed.
PJ_CONTEXT* owner(const PJ* object) {
  const auto found = owners().find(object);
  return found == owners().end() ? nullptr : found->second;
}

// A null result is not recorded. Because proj_destroy erases the PJ, an address reused by a later
// PJ gets that PJ's context, not a stale one.
PJ* made(PJ_CONTEXT* context, PJ* object) {
  if (object != nullptr) owners()[object] = context;
  return object;
}

}  // namespace

extern "C" {

// Resolved at link time to the real functions the wrappers forward to.
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);
PJ_CONTEXT* __real_proj_context_create();
PJ_CONTEXT* __real_proj_context_destroy(PJ_CONTEXT* ctx);
void __real_proj_context_set_search_paths(PJ_CONTEXT* ctx, int count, const char* const* paths);
int __real_proj_context_errno(PJ_CONTEXT* ctx);
const char* __real_proj_context_errno_string(PJ_CONTEXT* ctx, int err);
PJ* __real_proj_create(PJ_CONTEXT* ctx, const char* text);
PJ* __real_proj_crs_get_coordinate_system(PJ_CONTEXT* ctx, const PJ* crs);
int __real_proj_cs_get_axis_count(PJ_CONTEXT* ctx, const PJ* cs);
int __real_proj_cs_get_axis_info(PJ_CONTEXT* ctx, const PJ* cs, int index, const char** name,
                                 const char** abbrev, const char** direction, double* factor,
                                 const char** unit_name, const char** unit_auth,
                                 const char** unit_code);
int __real_proj_get_area_of_use(PJ_CONTEXT* ctx, const PJ* obj, double* west, double* south,
                                double* east, double* north, const char** area_name);
PJ* __real_proj_create_crs_to_crs_from_pj(PJ_CONTEXT* ctx, const PJ* source, const PJ* target,
                                          PJ_AREA* area, const char* const* options);
PJ_COORD __real_proj_coord(double x, double y, double z, double t);
PJ_COORD __real_proj_trans(PJ* P, PJ_DIRECTION direction, PJ_COORD coord);
int __real_proj_errno_reset(const PJ* P);
PJ* __real_proj_destroy(PJ* P);

// The mutex is pushed only after the real lock returns, so the lock entry's own held list already
// includes it.
int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  const int result = __real_pthread_mutex_lock(mutex);
  held_now().push_back(mutex);
  note(Op::lock).mutex = mutex;
  return result;
}

// Only the most recent occurrence is removed, so a mutex listed twice keeps one.
// std::next(found).base() turns the reverse iterator into the forward iterator of the same
// element. The mutex is removed before the note, so the unlock entry no longer lists it.
int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
  auto& held = held_now();
  const auto found = std::find(held.rbegin(), held.rend(), mutex);
  if (found != held.rend()) held.erase(std::next(found).base());
  note(Op::unlock).mutex = mutex;
  return __real_pthread_mutex_unlock(mutex);
}

// The note follows the real call because the context pointer exists only then.
PJ_CONTEXT* __wrap_proj_context_create() {
  PJ_CONTEXT* const ctx = __real_proj_context_create();
  note(Op::context_create, ctx);
  return ctx;
}

// Recorded before the real destroy, while the context is still live.
PJ_CONTEXT* __wrap_proj_context_destroy(PJ_CONTEXT* ctx) {
  note(Op::context_destroy, ctx);
  return __real_proj_context_destroy(ctx);
}

void __wrap_proj_context_set_search_paths(PJ_CONTEXT* ctx, int count, const char* const* paths) {
  note(Op::search_paths, ctx);
  __real_proj_context_set_search_paths(ctx, count, paths);
}

int __wrap_proj_context_errno(PJ_CONTEXT* ctx) {
  note(Op::context_errno, ctx);
  return __real_proj_context_errno(ctx);
}

// The real function is always called so the call and its effects stay as they would be. The
// override only replaces the text the caller receives.
const char* __wrap_proj_context_errno_string(PJ_CONTEXT* ctx, int err) {
  note(Op::errno_string, ctx);
  const char* const text = __real_proj_context_errno_string(ctx, err);
  return override_errno_string ? errno_string_override : text;
}

// The index is taken before note, and the result is written through it after the real call. Locks
// taken inside proj_create would append entries and could move the vector.
PJ* __wrap_proj_create(PJ_CONTEXT* ctx, const char* text) {
  const std::size_t index = calls().size();
  note(Op::create, ctx).text = text;
  return calls()[index].result = made(ctx, __real_proj_create(ctx, text));
}

// const_cast only lets the PJ be stored in Entry; nothing is written through it.
PJ* __wrap_proj_crs_get_coordinate_system(PJ_CONTEXT* ctx, const PJ* crs) {
  const std::size_t index = calls().size();
  note(Op::get_cs, ctx, const_cast<PJ*>(crs));
  return calls()[index].result = made(ctx, __real_proj_crs_get_coordinate_system(ctx, crs));
}

int __wrap_proj_cs_get_axis_count(PJ_CONTEXT* ctx, const PJ* cs) {
  note(Op::axis_count, ctx, const_cast<PJ*>(cs));
  return __real_proj_cs_get_axis_count(ctx, cs);
}

int __wrap_proj_cs_get_axis_info(PJ_CONTEXT* ctx, const PJ* cs, int index, const char** name,
                                 const char** abbrev, const char** direction, double* factor,
                                 const char** unit_name, const char** unit_auth,
                                 const char** unit_code) {
  note(Op::axis_info, ctx, const_cast<PJ*>(cs));
  return __real_proj_cs_get_axis_info(ctx, cs, index, name, abbrev, direction, factor, unit_name,
                                      unit_auth, unit_code);
}

int __wrap_proj_get_area_of_use(PJ_CONTEXT* ctx, const PJ* obj, double* west, double* south,
                                double* east, double* north, const char** area_name) {
  note(Op::area_of_use, ctx, const_cast<PJ*>(obj));
  return __real_proj_get_area_of_use(ctx, obj, west, south, east, north, area_name);
}

// The source goes in object and the target in target. The module test below tells the forward
// operation from the inverse by these two fields.
PJ* __wrap_proj_create_crs_to_crs_from_pj(PJ_CONTEXT* ctx, const PJ* source, const PJ* target,
                                          PJ_AREA* area, const char* const* options) {
  const std::size_t index = calls().size();
  note(Op::crs_to_crs, ctx, const_cast<PJ*>(source)).target = const_cast<PJ*>(target);
  return calls()[index].result =
             made(ctx, __real_proj_create_crs_to_crs_from_pj(ctx, source, target, area, options));
}

// proj_coord takes no context, so this entry has a null context, and every check that filters by
// context skips it.
PJ_COORD __wrap_proj_coord(double x, double y, double z, double t) {
  note(Op::coord).coord = {x, y, z, t};
  return __real_proj_coord(x, y, z, t);
}

// Its context comes from owners(), since proj_trans takes only the PJ.
PJ_COORD __wrap_proj_trans(PJ* P, PJ_DIRECTION direction, PJ_COORD coord) {
  note(Op::trans, owner(P), P);
  return __real_proj_trans(P, direction, coord);
}

int __wrap_proj_errno_reset(const PJ* P) {
  note(Op::errno_reset, owner(P), const_cast<PJ*>(P));
  return __real_proj_errno_reset(P);
}

// The note is taken before the owner is erased, so the destroy entry still carries the PJ's
// context for the lock and teardown-order checks.
PJ* __wrap_proj_destroy(PJ* P) {
  note(Op::destroy, owner(P), P);
  owners().erase(P);
  return __real_proj_destroy(P);
}

}  // extern "C"

namespace {

using pelk::Vector2d;
using pelk::proj::Context;
using pelk::proj::CRS;
using pelk::proj::Exception;
using pelk::proj::Transformer;
using test_support::thrown_message;
using namespace std::string_literals;

// Gives the pthread_mutex_t the wrapped lock and unlock receive on this pthread-based build, so
// entries can be matched against a Context's std::mutex.
const void* address(std::mutex& mutex) { return mutex.native_handle(); }

bool holds(const Entry& entry, const void* mutex) {
  return std::find(entry.held.begin(), entry.held.end(), mutex) != entry.held.end();
}

// Every other Op is a PROJ call.
bool is_proj_call(const Entry& entry) { return entry.op != Op::lock && entry.op != Op::unlock; }

// The entries recorded since `start`.
std::vector<Entry> since(std::size_t start) {
  // A copy, so later calls to the wrappers do not change what a test inspects.
  return {calls().begin() + static_cast<std::ptrdiff_t>(start), calls().end()};
}

// The description is appended only for create entries. The expected sequences compare against this
// form, for example create "+proj=noop".
std::string describe(const Entry& entry) {
  std::string text = name(entry.op);
  if (!entry.text.empty()) text += " \"" + entry.text + "\"";
  return text;
}

// Every PROJ call on `context` (apart from creating and destroying it) was
// made with `mutex` held, the reason's reads and the destruction of its PJs
// included.
void expect_all_locked(const std::vector<Entry>& entries, PJ_CONTEXT* context, const void* mutex) {
  // Calls on other contexts, and proj_coord with its null context, are skipped. Creating and
  // destroying the context must happen outside its own lock.
  for (const Entry& entry : entries) {
    if (!is_proj_call(entry) || entry.context != context) continue;
    if (entry.op == Op::context_create || entry.op == Op::context_destroy) {
      EXPECT_FALSE(holds(entry, mutex)) << describe(entry);
    } else {
      EXPECT_TRUE(holds(entry, mutex)) << describe(entry);
    }
  }
}

// The PJs made in `context` in these entries, each destroyed exactly once in them.
void expect_all_destroyed(const std::vector<Entry>& entries, PJ_CONTEXT* context) {
  // operator[] without an increment adds a made PJ at zero, so one that is never destroyed fails
  // with count 0. Destroys are not filtered by context, so any PJ destroyed twice fails as well.
  std::map<const PJ*, int> destroyed;
  for (const Entry& entry : entries) {
    const bool makes = entry.op == Op::create || entry.op == Op::get_cs;
    if (makes && entry.context == context && entry.result != nullptr) destroyed[entry.result];
    if (entry.op == Op::destroy) ++destroyed[entry.object];
  }
  for (const auto& [object, count] : destroyed) {
    EXPECT_EQ(count, 1) << "PJ " << object;
  }
}

// How often `mutex` was locked in these entries.
int locks_of(const std::vector<Entry>& entries, const void* mutex) {
  // Counts lock entries only; unlocks are not checked here.
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const Entry& e) {
    return e.op == Op::lock && e.mutex == mutex;
  }));
}

// Built by test_support; the tests below use it as a source for which PROJ finds no operation to
// EPSG:3857.
const std::string engineering_with_area = test_support::engineering_wkt("east", "north", true);

struct CrsCase {
  const char* name;
  std::string desc;
  // The last PROJ call on the context before the CRS is complete or fails.
  Op last;
  // Whether the CRS constructor is expected to throw.
  bool fails;
};

class CrsCallsTest : public testing::TestWithParam<CrsCase> {};

// start is taken before the Context exists, so the first entry of `all` is its
// proj_context_create. built is taken after it, so the construction entries leave that creation
// out.
TEST_P(CrsCallsTest, AllUnderOneLockAndEveryPjFreedUnderIt) {
  const CrsCase& c = GetParam();
  const std::size_t start = calls().size();
  {
    // Scoped so the Context, and with it the PROJ context, is destroyed before the teardown checks
    // below.
    const auto context = std::make_shared<Context>();
    const void* const mutex = address(context->mutex);
    const std::size_t built = calls().size();
    try {
      // The CRS dies inside the try, so destroying its PJs falls within `construction` and counts
      // toward the locks.
      const auto crs = std::make_shared<CRS>(context, c.desc);
      EXPECT_FALSE(c.fails);
    } catch (const std::exception&) {
      EXPECT_TRUE(c.fails);
    }
    const std::vector<Entry> construction = since(built);
    expect_all_locked(construction, context->pj_context, mutex);
    // Searched from the end, skipping proj_destroy, to find the last call made while building, not
    // the call made while releasing.
    const auto last = std::find_if(construction.rbegin(), construction.rend(), [&](const Entry& e) {
      return is_proj_call(e) && e.op != Op::destroy;
    });
    ASSERT_NE(last, construction.rend());
    EXPECT_EQ(last->op, c.last) << describe(*last);
    // One lock for the constructor's whole body, the failure's reason
    // included, then one per PJ released.
    int destroys = 0;
    for (const Entry& e : construction) destroys += e.op == Op::destroy;
    // For "Built", one lock covers the constructor, and releasing the coordinate system and the
    // CRS takes one lock each, for 3 in all.
    EXPECT_EQ(locks_of(construction, mutex), 1 + destroys);
  }
  const std::vector<Entry> all = since(start);
  // This is the proj_context_create entry, because start preceded the Context.
  PJ_CONTEXT* const context = all.front().context;
  expect_all_destroyed(all, context);
  const auto last = std::find_if(all.rbegin(), all.rend(), is_proj_call);
  ASSERT_NE(last, all.rend());
  EXPECT_EQ(last->op, Op::context_destroy);
  EXPECT_EQ(last->context, context);
}

// Each failing case names the call at which construction stops. "Unresolvable" ends on reading the
// reason's text, "ThreeAxes" ends on the axis count, and "NoAreaOfUse" ends on reading the error
// code after the area query.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, CrsCallsTest,
    testing::Values(CrsCase{"Built", "epsg:4326", Op::area_of_use, false},
                    CrsCase{"Unresolvable", "no such crs", Op::errno_string, true},
                    // Not a CRS: its PJ from proj_create must still be freed.
                    CrsCase{"NoCoordinateSystem", "+proj=longlat +datum=WGS84", Op::get_cs, true},
                    CrsCase{"ThreeAxes", "EPSG:4979", Op::axis_count, true},
                    CrsCase{"NoAreaOfUse", "+proj=longlat +datum=WGS84 +type=crs",
                            Op::context_errno, true}),
    [](const testing::TestParamInfo<CrsCase>& test) { return test.param.name; });

// The CRS and its Context are temporaries destroyed at the end of the statement. The coordinate
// system is the PJ passed to proj_cs_get_axis_count, so it must be destroyed first, then the CRS
// from proj_create, then the context.
TEST(CrsCallsTest, CoordinateSystemIsDestroyedBeforeTheCrsAndTheContextLast) {
  const std::size_t start = calls().size();
  std::make_shared<CRS>(std::make_shared<Context>(), "epsg:3857");
  std::vector<Entry> all = since(start);
  const auto created =
      std::find_if(all.begin(), all.end(), [](const Entry& e) { return e.op == Op::create; });
  const auto cs =
      std::find_if(all.begin(), all.end(), [](const Entry& e) { return e.op == Op::axis_count; });
  ASSERT_NE(created, all.end());
  ASSERT_NE(cs, all.end());
  std::vector<const void*> order;
  for (const Entry& e : all) {
    if (e.op == Op::destroy) order.push_back(e.object);
    if (e.op == Op::context_destroy) order.push_back(e.context);
  }
  const std::vector<const void*> expected = {cs->object, created->result, created->context};
  EXPECT_EQ(order, expected);
}

// For both directions, a single lock must enclose exactly one proj_coord and one proj_trans, and
// both must see the mutex held. Locks of other mutexes are left out of the sequence.
TEST(TransformerCallsTest, PointTransformLocksOnceAroundCoordAndTrans) {
  const auto context = std::make_shared<Context>();
  const void* const mutex = address(context->mutex);
  const auto t = std::make_shared<Transformer>(context, "epsg:4326"s, "epsg:3857"s);
  for (const PJ_DIRECTION direction : {PJ_FWD, PJ_INV}) {
    const std::size_t start = calls().size();
    t->transform_in_direction(Vector2d{12.5, -3.25}, direction);
    const std::vector<Entry> point = since(start);
    std::vector<std::string> sequence;
    for (const Entry& e : point) {
      if (e.op == Op::lock || e.op == Op::unlock) {
        if (e.mutex == mutex) sequence.push_back(name(e.op));
        continue;
      }
      sequence.push_back(name(e.op));
      EXPECT_TRUE(holds(e, mutex)) << describe(e);
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"lock", "coord", "trans", "unlock"}));
    const auto coord =
        std::find_if(point.begin(), point.end(), [](const Entry& e) { return e.op == Op::coord; });
    ASSERT_NE(coord, point.end());
    // HUGE_VAL: no time, so a time-dependent operation works at its own epoch.
    EXPECT_EQ(coord->coord, (std::array<double, 4>{12.5, -3.25, 0.0, HUGE_VAL}));
  }
}

// The calls of a transformer between two existing CRSs of `context` for
// which PROJ has no operation, all of them made under the context's lock.
std::vector<Entry> calls_of_failing_transformer(const std::shared_ptr<Context>& context,
                                                const std::shared_ptr<CRS>& source,
                                                const std::shared_ptr<CRS>& target) {
  // PROJ has no operation between these CRSs, and its error text is replaced by "Unknown" in the
  // thrown message.
  const std::size_t start = calls().size();
  EXPECT_EQ(
      thrown_message<Exception>([&] { std::make_shared<Transformer>(context, source, target); }),
      "Failed to create Transformer.\nReason: Unknown");
  std::vector<Entry> failure = since(start);
  expect_all_locked(failure, context->pj_context, address(context->mutex));
  return failure;
}

// The operation request and the reading of its failure's reason happen under one lock, not two.
TEST(TransformerCallsTest, OperationAndItsFailureUnderOneLock) {
  const auto context = std::make_shared<Context>();
  const auto source = std::make_shared<CRS>(context, engineering_with_area);
  const auto target = std::make_shared<CRS>(context, "epsg:3857");
  const std::vector<Entry> failure = calls_of_failing_transformer(context, source, target);
  EXPECT_EQ(locks_of(failure, address(context->mutex)), 1);
}

// An error left by an earlier failure is cleared before the operation is
// asked for, so the failure reads its own reason: the CRSs exist already, so
// no CRS constructor clears it first.
TEST(TransformerCallsTest, PendingErrorIsClearedBeforeTheOperation) {
  const auto context = std::make_shared<Context>();
  const auto source = std::make_shared<CRS>(context, engineering_with_area);
  const auto target = std::make_shared<CRS>(context, "epsg:3857");
  // This failure leaves an error in the context for the transformer below to meet.
  EXPECT_THROW(std::make_shared<CRS>(context, "no such crs"), Exception);
  const std::vector<Entry> failure = calls_of_failing_transformer(context, source, target);
  std::vector<std::string> sequence;
  for (const Entry& e : failure) {
    // The sequence reads the errno check, a +proj=noop PJ made to clear it through
    // proj_errno_reset, then the operation request and its own errno.
    if (is_proj_call(e) && e.context == context->pj_context) sequence.push_back(describe(e));
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"errno", "create \"+proj=noop\"", "errno_reset",
                                                "crs_to_crs", "errno"}));
}

// The two-argument form: a context of its own PROJ context made for the call,
// kept until the operation exists, and destroyed before the call returns
// unless the transformer now works in it.
TEST(TransformerCallsTest, TwoArgumentFormKeepsItsExtraContextToTheEnd) {
  const auto context = std::make_shared<Context>();
  const void* const mutex = address(context->mutex);
  const auto source = std::make_shared<CRS>(context, "epsg:4326");
  std::size_t start = calls().size();
  // The source CRS's context is given, and the target comes as a description.
  const auto shared = std::make_shared<Transformer>(source, "epsg:3857"s);
  std::vector<Entry> entries = since(start);
  std::vector<std::string> sequence;
  PJ_CONTEXT* extra = nullptr;
  // Each call is labelled by whether it ran in the source's context or in the one made for the
  // call.
  for (const Entry& e : entries) {
    if (e.op == Op::context_create) {
      extra = e.context;
      sequence.push_back("create extra");
    } else if (e.op == Op::context_destroy) {
      sequence.push_back(e.context == extra ? "destroy extra" : "destroy other");
    } else if (e.op == Op::crs_to_crs) {
      sequence.push_back(e.context == context->pj_context ? "operation" : "operation elsewhere");
    } else if (e.op == Op::create) {
      sequence.push_back(e.context == context->pj_context ? "target" : "target elsewhere");
    }
  }
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(sequence,
            (std::vector<std::string>{"create extra", "target", "operation", "destroy extra"}));
  // Only calls in the source's context are checked, so calls in the extra context are not covered
  // here.
  expect_all_locked(entries, context->pj_context, mutex);

  // A description source is built in the extra context, which the
  // transformer then keeps.
  start = calls().size();
  // Neither side has a context here, so the context created during the call becomes the
  // transformer's own.
  const auto described = std::make_shared<Transformer>("epsg:4326"s, "epsg:3857"s);
  entries = since(start);
  const auto created = std::find_if(entries.begin(), entries.end(),
                                    [](const Entry& e) { return e.op == Op::context_create; });
  ASSERT_NE(created, entries.end());
  EXPECT_EQ(described->from_crs()->get_context()->pj_context, created->context);
  for (const Entry& e : entries) {
    if (e.op == Op::create) {
      EXPECT_EQ(e.context, created->context) << e.text;
    }
    // The created context is kept, so nothing may be destroyed during this construction.
    EXPECT_NE(e.op, Op::context_destroy);
  }
  expect_all_locked(entries, created->context,
                    address(described->from_crs()->get_context()->mutex));
}

// A latitude beyond the poles is refused before the transformer is used.
TEST(GeoConversionCallsTest, RefusedLatitudeReachesNeitherProjNorTheLock) {
  const auto context = std::make_shared<Context>();
  const auto t = std::make_shared<Transformer>(context, "epsg:4326"s, "epsg:3857"s);
  const std::size_t start = calls().size();
  EXPECT_THROW(pelk::proj::eastnorthmeters_at_latlon_to_epsg3857(Vector2d{91.0, 0.0}, *t),
               std::invalid_argument);
  EXPECT_THROW(pelk::proj::geopose_to_epsg3857(Vector2d{-91.0, 0.0}, *t, 0.0),
               std::invalid_argument);
  // The mutex check passes for non-lock entries because their mutex is null. It fails only if the
  // context's own mutex was locked or unlocked.
  for (const Entry& e : since(start)) {
    EXPECT_FALSE(is_proj_call(e)) << describe(e);
    EXPECT_NE(e.mutex, address(context->mutex)) << describe(e);
  }
  // The same calls within the poles do reach it.
  pelk::proj::geopose_to_epsg3857(Vector2d{89.0, 0.0}, *t, 0.0);
  const std::vector<Entry> within = since(start);
  EXPECT_EQ(
      std::count_if(within.begin(), within.end(), [](const Entry& e) { return e.op == Op::trans; }),
      1);
}

// The CRS and coordinate-system PJs made for each description, and the
// operations, in the order they were made.
struct Made {
  std::map<std::string, PJ*> crs;
  std::map<std::string, PJ*> cs;
  std::vector<PJ*> operations;
};

// current holds the description of the latest proj_create, so each proj_cs entry is keyed to the
// CRS created just before it. This depends on every CRS getting its coordinate system right after
// it is created.
Made made_in(const std::vector<Entry>& entries, PJ_CONTEXT* context) {
  Made result;
  std::string current;
  for (const Entry& e : entries) {
    if (e.context != context) continue;
    // The assignment inside the subscript also updates current for the proj_cs entries that
    // follow.
    if (e.op == Op::create) result.crs[current = e.text] = e.result;
    if (e.op == Op::get_cs) result.cs[current] = e.result;
    if (e.op == Op::crs_to_crs) result.operations.push_back(e.result);
  }
  return result;
}

// teardown_start is taken inside the scope, after construction, so only what the scope's end
// destroys is ordered. start spans construction, so made_in can name each PJ.
TEST(TransformerCallsTest, DestroyedOperationFirstThenTargetThenSourceThenContext) {
  std::size_t start = calls().size();
  PJ_CONTEXT* pj_context = nullptr;
  const void* mutex = nullptr;
  std::size_t teardown_start = 0;
  {
    const auto context = std::make_shared<Context>();
    pj_context = context->pj_context;
    mutex = address(context->mutex);
    const auto t = std::make_shared<Transformer>(context, "epsg:4326"s, "epsg:3857"s);
    teardown_start = calls().size();
  }
  const Made made = made_in(since(start), pj_context);
  ASSERT_EQ(made.operations.size(), 1u);
  std::vector<const void*> order;
  for (const Entry& e : since(teardown_start)) {
    if (e.op == Op::destroy) {
      order.push_back(e.object);
      EXPECT_TRUE(holds(e, mutex));
    }
    if (e.op == Op::context_destroy) order.push_back(e.context);
  }
  // The operation comes first, then the target's coordinate system and CRS, then the source's, and
  // the context last.
  const std::vector<const void*> expected = {made.operations[0],       made.cs.at("epsg:3857"),
                                             made.crs.at("epsg:3857"), made.cs.at("epsg:4326"),
                                             made.crs.at("epsg:4326"), pj_context};
  EXPECT_EQ(order, expected);
}

class EmptyReasonTextTest : public testing::TestWithParam<const char*> {};

TEST_P(EmptyReasonTextTest, ReadsUnknown) {
  const auto context = std::make_shared<Context>();
  // Held as the layer holds it, because the direct PROJ calls below and the building of the
  // Exception happen under the context's lock.
  const std::lock_guard<std::mutex> lock(context->mutex);
  // The direct calls go through the wrappers too. A failed proj_create returns null, so nothing
  // needs freeing.
  ASSERT_EQ(proj_create(context->pj_context, "no such crs"), nullptr);
  // An error must be pending so that the Exception asks for its text.
  ASSERT_NE(proj_context_errno(context->pj_context), 0);
  override_errno_string = true;
  errno_string_override = GetParam();
  const std::string message = Exception("Text.", context).what();
  // Cleared right after use so later tests see PROJ's real texts.
  override_errno_string = false;
  EXPECT_EQ(message, "Text.\nReason: Unknown");
}

// An empty text and a null one must both read as "Unknown".
INSTANTIATE_TEST_SUITE_P(Texts, EmptyReasonTextTest, testing::Values("", nullptr));

// Failures one after another, each clearing the error the one before left:
// the PJ that clears it is made once, used under the lock, and freed under
// it before its context goes.
TEST(ContextCallsTest, ErrorClearingPjIsMadeOnceAndFreedUnderTheLockBeforeTheContext) {
  // The first failure finds no pending error, and the second and third each clear the one left
  // before them, giving two resets. Each uses the same clearing PJ, which is the only PJ ever
  // made, because failed creates return null.
  const std::size_t start = calls().size();
  PJ_CONTEXT* pj_context = nullptr;
  const void* mutex = nullptr;
  {
    const auto context = std::make_shared<Context>();
    pj_context = context->pj_context;
    mutex = address(context->mutex);
    for (int i = 0; i < 3; ++i) {
      EXPECT_THROW(std::make_shared<CRS>(context, "no such crs"), Exception);
    }
  }
  const std::vector<Entry> all = since(start);
  expect_all_locked(all, pj_context, mutex);
  expect_all_destroyed(all, pj_context);
  std::vector<PJ*> resets;
  std::vector<PJ*> destroyed;
  for (const Entry& e : all) {
    if (e.op == Op::errno_reset) resets.push_back(e.object);
    if (e.op == Op::destroy) destroyed.push_back(e.object);
  }
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[0], resets[1]);
  EXPECT_EQ(destroyed, std::vector<PJ*>{resets[0]});
  const auto last = std::find_if(all.rbegin(), all.rend(), is_proj_call);
  ASSERT_NE(last, all.rend());
  EXPECT_EQ(last->op, Op::context_destroy);
  EXPECT_EQ(last->context, pj_context);
}

// Filled in when a test first uses the module-wide objects; checked again
// once they are destroyed at exit.
PJ_CONTEXT* module_pj_context = nullptr;
// Set by BuiltInOrderInOneContextUnderItsLock and read at exit by check_module_teardown.
const void* module_mutex = nullptr;
std::vector<const void*> module_teardown;  // the expected order of destruction
// The log's length when the tests finish, so the exit check looks only at what static destruction
// records.
std::size_t end_of_main = 0;

// The module objects may have been built by any earlier test, so their context's creation is
// searched for from the start of the whole log.
TEST(ModuleObjectsCallsTest, BuiltInOrderInOneContextUnderItsLock) {
  const auto& context = pelk::proj::module_context();
  module_pj_context = context->pj_context;
  module_mutex = address(context->mutex);
  const auto created = std::find_if(calls().begin(), calls().end(), [](const Entry& e) {
    return e.op == Op::context_create && e.context == module_pj_context;
  });
  ASSERT_NE(created, calls().end());
  std::vector<Entry> build;
  int operations = 0;
  // Collects entries from the module context's creation up to and including the second operation
  // request.
  for (auto it = created; it != calls().end() && operations < 2; ++it) {
    build.push_back(*it);
    operations += it->op == Op::crs_to_crs;
  }
  ASSERT_EQ(operations, 2);

  std::vector<std::string> sequence;
  PJ_CONTEXT* extra = nullptr;
  const Made made = made_in(build, module_pj_context);
  // Counts contexts created minus contexts destroyed within the build, so only the module's own is
  // left standing.
  int live_contexts = 0;
  for (const Entry& e : build) {
    if (e.op == Op::context_create) {
      ++live_contexts;
      if (e.context != module_pj_context) extra = e.context;
      sequence.push_back(e.context == module_pj_context ? "module context" : "extra context");
    } else if (e.op == Op::context_destroy) {
      --live_contexts;
      sequence.push_back(e.context == extra ? "destroy extra" : "destroy other");
    } else if (e.op == Op::create) {
      sequence.push_back((e.context == module_pj_context ? "crs " : "crs elsewhere ") + e.text);
    } else if (e.op == Op::crs_to_crs) {
      const bool forward =
          e.object == made.crs.at("epsg:4326") && e.target == made.crs.at("epsg:3857");
      const bool backward =
          e.object == made.crs.at("epsg:3857") && e.target == made.crs.at("epsg:4326");
      sequence.push_back(forward ? "4326 to 3857" : backward ? "3857 to 4326" : "other operation");
    }
    // Creation is exempt from the lock check; destruction does not happen during the build.
    if (is_proj_call(e) && e.context == module_pj_context && e.op != Op::context_create) {
      EXPECT_TRUE(holds(e, module_mutex)) << describe(e);
    }
  }
  // Both CRSs come first, EPSG:3857 ahead of EPSG:4326. The forward operation is made while an
  // extra context exists, and that context is destroyed before the inverse is made.
  EXPECT_EQ(sequence, (std::vector<std::string>{"module context", "crs epsg:3857", "crs epsg:4326",
                                                "extra context", "4326 to 3857", "destroy extra",
                                                "3857 to 4326"}));
  EXPECT_NE(extra, nullptr);
  // One context survives the load: the module's own.
  EXPECT_EQ(live_contexts, 1);
  ASSERT_EQ(made.operations.size(), 2u);
  // Teardown must run opposite to the build: the inverse operation, the forward one, then each
  // coordinate system before its CRS, and the context last.
  module_teardown = {made.operations[1],       made.operations[0],      made.cs.at("epsg:3857"),
                     made.crs.at("epsg:3857"), made.cs.at("epsg:4326"), made.crs.at("epsg:4326"),
                     module_pj_context};
}

// At exit, after the module-wide objects are gone: the inverse's operation,
// the forward one's, the EPSG:3857 CRS, the EPSG:4326 CRS, each PJ under the
// module context's lock, and that context last.
void check_module_teardown() {
  // Empty when the module test did not run, for example when filtered out, and then there is
  // nothing to check.
  if (module_teardown.empty()) return;
  std::vector<const void*> order;
  bool unlocked = false;
  for (std::size_t i = end_of_main; i < calls().size(); ++i) {
    const Entry& e = calls()[i];
    // Every PJ destroyed in the module context must be under its lock. Only the listed PJs count
    // toward the order.
    if (e.op == Op::destroy && e.context == module_pj_context) {
      if (!holds(e, module_mutex)) unlocked = true;
      if (std::find(module_teardown.begin(), module_teardown.end(), e.object) !=
          module_teardown.end()) {
        order.push_back(e.object);
      }
    }
    if (e.op == Op::context_destroy && e.context == module_pj_context) order.push_back(e.context);
  }
  if (order != module_teardown || unlocked) {
    std::fprintf(stderr,
                 "module-wide objects torn down out of order or unlocked "
                 "(%zu of %zu in order, unlocked: %d)\n",
                 order.size(), module_teardown.size(), unlocked ? 1 : 0);
    // Ends the process at once with status 1, whatever main returned, and runs no further exit
    // handlers. gtest has finished by now, so the failure is reported on stderr.
    std::_Exit(1);
  }
}

}  // namespace
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Registered before the module-wide objects exist, so it runs after they
  // are destroyed.
  std::atexit(check_module_teardown);
  const int status = RUN_ALL_TESTS();
  // Entries from here on come only from static destruction, which is what check_module_teardown
  // examines.
  end_of_main = calls().size();
  return status;
}
