#pragma once

#include <optional>
#include <string>

#include "bench/StoreLocation.h"

namespace bench {

// The program's select for the deliveries dataset, used by every contender.
inline const char* const kDeliveriesSelect = "Select * from production ";

// The size of the upper grid in the main window.
inline constexpr int kGridWidth = 505;
inline constexpr int kGridHeight = 201;

enum class Change { Insert, Modify, Delete };

// What the posting cases need to know about the posting store.
struct PostPlan {
    long maxSupplier = 0; // inserted rows take supplier codes above it, so their keys are new
    // Modifications and deletions read each row back first and compare it with the row as read,
    // so that no other client's change is written over (our own data path always does).
    bool checked = false;
    // Compare-and-set instead: the values as read ride in the statement's where clause, and a
    // statement that touched no row fails the post.
    bool cas = false;
};

// The k-th inserted row of a posting run: a key no stored row has.
struct NewDelivery {
    int kodtov;
    int kodpostavsc;
    int kolic;
    int dayOf2024; // DATPOST = 1 January 2024 + dayOf2024
    int srokreal;
};
inline NewDelivery NewRow(const PostPlan& plan, long k)
{
    return {static_cast<int>(k % 30000 + 1), static_cast<int>(plan.maxSupplier + 1 + k / 30000),
            static_cast<int>(1 + k % 100), static_cast<int>(k % 365), 30};
}

struct PostTiming {
    std::optional<double> edit; // making the K cached changes (client side only)
    double apply = 0;           // writing them and committing
};

// One way of doing the store's work, timed from the outside: the raw client API, Qt's
// QSqlTableModel, or our own data path. Every call attaches on its own and detaches at the end;
// each returns the seconds of its timed part only (set-up and tear-down are not timed).
class Contender {
public:
    virtual ~Contender() = default;

    // From attaching to the first 1000 rows held.
    virtual double Open(const StoreLocation& where) = 0;
    // From attaching to the first paint that shows rows of a grid of the upper grid's size, shown
    // before the rows are read and painting as it does by itself (FirstRowsPaint).
    virtual std::optional<double> FirstScreen(const StoreLocation& where) { return std::nullopt; }
    // From attaching to every row held; checks the count.
    virtual double AllRows(const StoreLocation& where, long expected) = 0;
    // K changes of one kind (on the first K rows, or K new rows), written and committed.
    virtual PostTiming Post(const StoreLocation& where, Change kind, long k, const PostPlan& plan) = 0;
    // For the memory cases: holds every row (`expected` of them), returns how many, and keeps them
    // until the process ends (the caller reads the peak resident size).
    virtual long Hold(const StoreLocation& where, long expected) = 0;
};

} // namespace bench
