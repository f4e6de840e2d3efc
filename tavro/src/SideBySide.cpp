#include "SideBySide.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "AlignedBuffer.h"
#include "SideBySideLayout.h"
#include "kernels/Kernel.h"

namespace tavro::detail {
namespace {

// The epochs a trainer may still train in a call asking for `epochs`: its count stops at INT32_MAX.
std::int32_t EpochsLeft(const Training& training, std::int32_t epochs) {
    return std::min(epochs, std::numeric_limits<std::int32_t>::max() - training.EpochsDone());
}

// A weight's entry in the side-by-side layout of a shape and its place in the shape's padded layout.
struct Place {
    std::size_t Entry;
    std::size_t Padded;
};

// Every real weight's places, `lanes` the entries of the shape's side-by-side layout. Padding units
// are not gathered: their weights are +0 and stay so either way, and their moves, which only ever
// hold a zero of either sign, move nothing.
std::vector<Place> PlacesOf(const Shape& shape, const WeightLayout& lanes) {
    const auto inputs = static_cast<std::size_t>(shape.Inputs);
    const auto hidden = static_cast<std::size_t>(shape.Hidden);
    const WeightLayout& padded = shape.Layout;
    std::vector<Place> places;
    for (std::size_t i = 0; hidden > 0 && i <= inputs; ++i) {
        for (std::size_t j = 0; j < hidden; ++j) {
            places.push_back({lanes.HiddenWeights + i * lanes.RowWidth + j, padded.HiddenWeights + i * padded.RowWidth + j});
        }
    }
    const std::size_t feeding = hidden == 0 ? inputs : hidden;
    for (std::size_t j = 0; j < feeding; ++j) places.push_back({lanes.OutputWeights + j, padded.OutputWeights + j});
    places.push_back({lanes.OutputBias, padded.OutputBias});
    return places;
}

// What a side-by-side training needs of one trainer.
struct Member {
    Training* Progress;
    const ScaledTable* Table;
    const std::atomic<bool>* Stop;  // the trainer's own stop request
    double Rate;
    double Momentum;
};

// Whether `count` networks of `hidden` hidden units train faster alone than side by side: a batch
// costs about what SideBySideLanes networks of its shape cost, more than one network alone (about
// as much without hidden units), the more so the more hidden units they have.
bool FasterAlone(std::size_t count, std::int32_t hidden) {
    return count <= 1 || count * SideBySideLanes < static_cast<std::size_t>(hidden) + SideBySideLanes;
}

// A trainer trained alone, one epoch at a time.
class Alone {
public:
    // `left`: the epochs it may still train in this call.
    Alone(const Member& member, std::int32_t left) : Of_(member), Left_(left) {}

    // Trains one epoch if the trainer is still training; true when one was completed. Once an
    // epoch has left the network as it was, the ones after it are recorded as Training::Run records
    // them, uncomputed: the table and settings stay the same throughout the call.
    bool Epoch(const Kernel& kernel) {
        if (Left_ <= 0 || Of_.Progress->Diverged()) return false;
        --Left_;
        if (Still_) {
            Of_.Progress->RecordEpochs(1);
            return true;
        }
        const std::int32_t before = Of_.Progress->EpochsDone();
        Of_.Progress->Run(Of_.Table->Rows, 1, Of_.Rate, Of_.Momentum, {}, kernel);
        Still_ = Of_.Progress->Still();
        return Of_.Progress->EpochsDone() > before;
    }
    // Ends the training if the trainer has a stop request.
    void TakeStop() {
        if (Of_.Stop->load(std::memory_order_relaxed)) Left_ = 0;
    }

private:
    Member Of_;
    std::int32_t Left_;
    bool Still_ = false;
};

// Up to SideBySideLanes trainings of one shape on one table, network k in lane k: their weights and
// moves are gathered into the side-by-side layout at the start and handed back to each training when
// it ends (its epochs trained, its stop request, its divergence or the end of the call).
class LaneBatch {
public:
    LaneBatch(std::span<const Member> members, std::int32_t epochs, const Kernel& kernel)
        : Shape_(members.front().Progress->GetNetwork().GetShape()),
          Layout_(SideBySideLayout::Of(Shape_)),
          Places_(PlacesOf(Shape_, Layout_.Entries)),
          Work_(Layout_.StateFloats + Layout_.ScratchFloats),
          LastFinite_(Layout_.StateFloats),
          LastPadded_(Shape_.Layout.Total, 0.0f),
          Table_(*members.front().Table),
          Kernel_(kernel) {
        for (std::size_t k = 0; k < members.size(); ++k) {
            Lane& lane = Lanes_[k];
            lane.Of = members[k];
            lane.Left = EpochsLeft(*lane.Of.Progress, epochs);
            lane.Training = lane.Left > 0 && !lane.Of.Progress->Diverged();
            Rates_[k] = static_cast<float>(lane.Of.Rate);
            Momenta_[k] = static_cast<float>(lane.Of.Momentum);
            const float* weights = lane.Of.Progress->NextWeights();
            const float* moves = lane.Of.Progress->NextMoves();
            for (const Place& place : Places_) {
                State()[WeightAt(place.Entry, k)] = weights[place.Padded];
                State()[MoveAt(place.Entry, k)] = moves[place.Padded];
            }
        }
    }

    // Trains one epoch of every network (those that no longer train compute in their lanes too,
    // unseen); true when one still training completed it.
    bool Epoch() {
        if (std::none_of(Lanes_.begin(), Lanes_.end(), [](const Lane& lane) { return lane.Training; })) return false;
        std::memcpy(LastFinite_.Data(), State(), LastFinite_.Size() * sizeof(float));
        const SideBySideArgs args{Shape_,         Table_.Rows.Values.data(), Table_.Rows.NextDots.data(),
                                  Table_.Rows.Rows, State(),                 State() + Layout_.StateFloats,
                                  Rates_,         Momenta_};
        Kernel_.TrainSideBySide(args);
        const std::array<bool, SideBySideLanes> finite = FiniteLanes();
        bool completed = false;
        for (std::size_t k = 0; k < Lanes_.size(); ++k) {
            Lane& lane = Lanes_[k];
            if (!lane.Training) continue;
            if (!finite[k]) {
                // The weights before this epoch are the last finite ones, as a training alone keeps;
                // padding weights are zero.
                for (const Place& place : Places_) LastPadded_[place.Padded] = LastFinite_.Data()[WeightAt(place.Entry, k)];
                lane.Of.Progress->RecordDivergence(lane.Trained, LastPadded_);
                lane.Trained = 0;
                lane.Training = false;
                continue;
            }
            completed = true;
            ++lane.Trained;
            if (--lane.Left == 0) HandBack(k);
        }
        return completed;
    }

    // Ends the training of the networks whose trainer has a stop request.
    void TakeStops() {
        for (std::size_t k = 0; k < Lanes_.size(); ++k) {
            if (Lanes_[k].Training && Lanes_[k].Of.Stop->load(std::memory_order_relaxed)) HandBack(k);
        }
    }

    // Hands every network still training back to its training.
    void Finish() {
        for (std::size_t k = 0; k < Lanes_.size(); ++k) {
            if (Lanes_[k].Training) HandBack(k);
        }
    }

    // Once so few networks still train that they go faster alone, hands them back and adds them to
    // `alone` with the epochs they may still train.
    void LeaveFew(std::vector<Alone>& alone) {
        const auto live = std::count_if(Lanes_.begin(), Lanes_.end(), [](const Lane& lane) { return lane.Training; });
        if (live == 0 || !FasterAlone(static_cast<std::size_t>(live), Shape_.Hidden)) return;
        for (std::size_t k = 0; k < Lanes_.size(); ++k) {
            if (!Lanes_[k].Training) continue;
            const std::int32_t left = Lanes_[k].Left;
            HandBack(k);
            alone.emplace_back(Lanes_[k].Of, left);
        }
    }

private:
    struct Lane {
        Member Of{};
        std::int32_t Left = 0;     // epochs it may still train in this call
        std::int32_t Trained = 0;  // epochs trained since it was gathered
        bool Training = false;
    };

    float* State() const { return Work_.Data(); }

    // Where network k's weight (and move) of entry e lies in the state.
    static std::size_t WeightAt(std::size_t e, std::size_t k) {
        const std::ptrdiff_t weight = SideBySideLayout::WeightOf(std::ptrdiff_t{0}, static_cast<std::ptrdiff_t>(e));
        return static_cast<std::size_t>(weight) + k;
    }
    static std::size_t MoveAt(std::size_t e, std::size_t k) {
        return WeightAt(e, k) + static_cast<std::size_t>(SideBySideLayout::MoveOffset);
    }

    void HandBack(std::size_t k) {
        Lane& lane = Lanes_[k];
        float* weights = lane.Of.Progress->NextWeights();
        float* moves = lane.Of.Progress->NextMoves();
        for (const Place& place : Places_) {
            weights[place.Padded] = State()[WeightAt(place.Entry, k)];
            moves[place.Padded] = State()[MoveAt(place.Entry, k)];
        }
        lane.Of.Progress->RecordEpochs(lane.Trained);
        lane.Trained = 0;
        lane.Training = false;
    }

    // Whether all of each lane's weights are finite. w - w is +0 for a finite weight and NaN for an
    // infinite one or a NaN, and a sum that takes a NaN stays one: one sum a lane, added a vector of
    // lanes at a time, which on a small table is a good share of an epoch.
    std::array<bool, SideBySideLanes> FiniteLanes() const {
        typedef float Lanes __attribute__((vector_size(SideBySideLanes * sizeof(float))));
        Lanes sums{};
        for (const Place& place : Places_) {
            Lanes w;
            std::memcpy(&w, State() + WeightAt(place.Entry, 0), sizeof w);
            sums += w - w;
        }
        std::array<bool, SideBySideLanes> finite;
        for (std::size_t k = 0; k < finite.size(); ++k) finite[k] = sums[k] == 0.0f;
        return finite;
    }

    Shape Shape_;
    SideBySideLayout Layout_;
    std::vector<Place> Places_;
    // The state (as SideBySideArgs::State) with the kernel's scratch right after it, so that the two
    // lie the same way to each other in every batch of a shape.
    AlignedBuffer Work_;
    AlignedBuffer LastFinite_;  // the state before the epoch under way
    std::vector<float> LastPadded_;
    alignas(32) float Rates_[SideBySideLanes] = {};
    alignas(32) float Momenta_[SideBySideLanes] = {};
    std::array<Lane, SideBySideLanes> Lanes_{};
    const ScaledTable& Table_;
    const Kernel& Kernel_;
};

// The trainers of one call: those of one table and shape in batches of up to SideBySideLanes where
// the kernel has a side-by-side form, the others alone, all trained epoch by epoch.
class Call {
public:
    // Trainers that train no further (diverged, or at the largest epoch count) take no place.
    Call(std::span<const Member> members, std::int32_t epochs, const Kernel& kernel) : Kernel_(kernel) {
        for (const std::vector<Member>& group : Groups(members, epochs)) {
            const std::int32_t hidden = group.front().Progress->GetNetwork().GetShape().Hidden;
            const bool sideBySide = kernel.TrainSideBySide != nullptr && hidden <= SideBySideHidden;
            for (std::size_t first = 0; first < group.size(); first += SideBySideLanes) {
                const std::span<const Member> part(group.data() + first, std::min<std::size_t>(SideBySideLanes, group.size() - first));
                if (sideBySide && !FasterAlone(part.size(), hidden)) {
                    Batches_.push_back(std::make_unique<LaneBatch>(part, epochs, kernel));
                } else {
                    for (const Member& member : part) Alone_.emplace_back(member, EpochsLeft(*member.Progress, epochs));
                }
            }
        }
    }

    // Trains up to `epochs` epochs as SideBySide::Train says, and hands every network back.
    void Train(std::int32_t epochs, tavro_epoch_fn onEpoch, void* user) {
        try {
            for (std::int32_t epoch = 1; epoch <= epochs; ++epoch) {
                if (!Epoch()) break;
                // As in a training alone the callback comes first, so that a stop it asks for ends
                // this epoch.
                if (onEpoch != nullptr && onEpoch(user, epoch) == 0) break;
                for (Alone& one : Alone_) one.TakeStop();
                for (const auto& batch : Batches_) {
                    batch->TakeStops();
                    batch->LeaveFew(Alone_);
                }
            }
        } catch (...) {
            Finish();
            throw;
        }
        Finish();
    }

private:
    // The members that can train `epochs` more, by table and shape, each group in the order given.
    static std::vector<std::vector<Member>> Groups(std::span<const Member> members, std::int32_t epochs) {
        std::vector<std::vector<Member>> groups;
        for (const Member& member : members) {
            if (member.Progress->Diverged() || EpochsLeft(*member.Progress, epochs) <= 0) continue;
            const auto same = [&member](const std::vector<Member>& group) {
                const Shape& a = group.front().Progress->GetNetwork().GetShape();
                const Shape& b = member.Progress->GetNetwork().GetShape();
                return group.front().Table == member.Table && a.Inputs == b.Inputs && a.Hidden == b.Hidden;
            };
            const auto group = std::find_if(groups.begin(), groups.end(), same);
            if (group == groups.end()) {
                groups.push_back({member});
            } else {
                group->push_back(member);
            }
        }
        return groups;
    }

    // One epoch of every trainer still training; true when one completed it.
    bool Epoch() {
        bool completed = false;
        for (const auto& batch : Batches_) completed = batch->Epoch() || completed;
        for (Alone& one : Alone_) completed = one.Epoch(Kernel_) || completed;
        return completed;
    }

    void Finish() {
        for (const auto& batch : Batches_) batch->Finish();
    }

    const Kernel& Kernel_;
    std::vector<std::unique_ptr<LaneBatch>> Batches_;
    std::vector<Alone> Alone_;
};

}  // namespace

bool SideBySide::Train(std::span<Trainer* const> trainers, std::int32_t epochs, tavro_epoch_fn onEpoch, void* user,
                       const Kernel& kernel) {
    if (epochs < 0) return false;
    std::vector<Trainer*> distinct(trainers.begin(), trainers.end());
    std::sort(distinct.begin(), distinct.end());
    if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) return false;
    std::vector<Member> members;
    for (Trainer* t : trainers) {
        if (t == nullptr || t->Busy_ || t->Table_->Rows.Rows == 0) return false;
        members.push_back({&t->Training_, t->Table_.get(), &t->Stop_, t->Rate_, t->Momentum_});
    }
    Call call(members, epochs, kernel);

    // Each trainer is in a call until this one ends, and its stop request is cleared first.
    struct Busy {
        std::span<Trainer* const> Trainers;
        explicit Busy(std::span<Trainer* const> trainers) : Trainers(trainers) {
            for (Trainer* t : Trainers) {
                t->Busy_ = true;
                t->Stop_.store(false, std::memory_order_relaxed);
            }
        }
        ~Busy() {
            for (Trainer* t : Trainers) t->Busy_ = false;
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
    } busy(trainers);
    call.Train(epochs, onEpoch, user);
    return true;
}

}  // namespace tavro::detail
