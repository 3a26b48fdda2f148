/*
 * Records every call the dialog core makes on its host, so that tests and the console runner can
 * read back what a windowed front-end would have shown. One mutex guards all recorded state, so
 * worker threads and the dialog's thread may call in at once. Each getter returns a copy taken
 * under that lock. Progress calls are logged in order and also applied to a mirrored position,
 * state and upper bound. Parameters-dialog answers come from a queue that answerParametersDialog
 * fills, and modal previews return at once.
 */
#include "headless_host.h"


// The inner scope releases the lock before onStatus runs, so a printing subclass may call status()
// from its hook without deadlocking on the non-recursive mutex.
void HeadlessHost::setStatusText(std::string_view text)
{
    {
        std::lock_guard lock(mutex_);
        statusHistory_.emplace_back(text);
    }
    onStatus(text);
}

void HeadlessHost::setItemText(int controlId, std::string_view text)
{
    std::lock_guard lock(mutex_);
    items_[controlId] = std::string(text);
}

void HeadlessHost::setProgressRange(int lower, int upper)
{
    std::lock_guard lock(mutex_);
    progress_.push_back({ProgressCall::Range, lower, upper});
    // Only the upper bound is kept for stepping; the lower bound appears only in the call log,
    // because a step always wraps to 0.
    upper_ = upper;
}

void HeadlessHost::setProgressPosition(int position)
{
    std::lock_guard lock(mutex_);
    progress_.push_back({ProgressCall::Position, position});
    position_ = position;
}

void HeadlessHost::setProgressState(int state)
{
    std::lock_guard lock(mutex_);
    progress_.push_back({ProgressCall::State, state});
    state_ = state;
}

void HeadlessHost::stepProgress()
{
    std::lock_guard lock(mutex_);
    // With the upper bound at 100, position 99 steps to 100 and position 100 steps to 0. The step
    // is logged with both operands left at zero.
    progress_.push_back({ProgressCall::Step});
    // A step past the top wraps to the bottom, as the Windows control does.
    position_ = position_ + 1 > upper_ ? 0 : position_ + 1;
}

bool HeadlessHost::runParametersDialog(CaptureParameters& parameters)
{
    std::lock_guard lock(mutex_);
    // Every run is counted, including unscripted ones that answer OK from an empty queue and leave
    // the record untouched.
    ++dialogRuns_;
    if (answers_.empty())
        return true;
    auto answer = answers_.front();
    answers_.pop_front();
    // A queued nullopt stands for Cancel, so `parameters` keeps its incoming values.
    if (!answer)
        return false;
    parameters = *answer;
    return true;
}

void HeadlessHost::showModalPreview(std::string_view title, const cv::Mat& image, int width, int height)
{
    std::lock_guard lock(mutex_);
    // clone() gives the record its own pixels; a plain cv::Mat copy would share the caller's
    // buffer, and later writes to it would change what was recorded.
    modal_.push_back({std::string(title), image.clone(), width, height});
}

// Only the number of posts is kept; the title and image are dropped.
void HeadlessHost::postPreview(std::string_view, const cv::Mat&)
{
    std::lock_guard lock(mutex_);
    ++posted_;
}

void HeadlessHost::closePreviews()
{
    std::lock_guard lock(mutex_);
    ++closes_;
}

void HeadlessHost::postCoverage(const ExposureCoverage& coverage)
{
    std::lock_guard lock(mutex_);
    // The latest figures replace the earlier ones, while the counter records how many were posted.
    coverage_ = coverage;
    ++coverages_;
}

void HeadlessHost::answerParametersDialog(std::optional<CaptureParameters> answer)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<std::string> HeadlessHost::statusHistory() const
{
    std::lock_guard lock(mutex_);
    return statusHistory_;
}

std::string HeadlessHost::status() const
{
    std::lock_guard lock(mutex_);
    return statusHistory_.empty() ? std::string() : statusHistory_.back();
}

std::string HeadlessHost::itemText(int controlId) const
{
    std::lock_guard lock(mutex_);
    auto it = items_.find(controlId);
    return it == items_.end() ? std::string() : it->second;
}

std::vector<HeadlessHost::ProgressCall> HeadlessHost::progressCalls() const
{
    std::lock_guard lock(mutex_);
    return progress_;
}

int HeadlessHost::progressPosition() const
{
    std::lock_guard lock(mutex_);
    return position_;
}

int HeadlessHost::progressState() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<HeadlessHost::Preview> HeadlessHost::modalPreviews() const
{
    std::lock_guard lock(mutex_);
    return modal_;
}

std::size_t HeadlessHost::postedPreviews() const
{
    std::lock_guard lock(mutex_);
    return posted_;
}

std::size_t HeadlessHost::previewCloses() const
{
    std::lock_guard lock(mutex_);
    return closes_;
}

std::optional<ExposureCoverage> HeadlessHost::coverage() const
{
    std::lock_guard lock(mutex_);
    return coverage_;
}

std::size_t HeadlessHost::postedCoverages() const
{
    std::lock_guard lock(mutex_);
    return coverages_;
}

int HeadlessHost::parametersDialogRuns() const
{
    std::lock_guard lock(mutex_);
    return dialogRuns_;
}

// Only the status history and the progress log are cleared. The mirrored position and state, item
// texts, previews, counters and pending answers stay as they are.
void HeadlessHost::clearHistory()
{
    std::lock_guard lock(mutex_);
    statusHistory_.clear();
    progress_.clear();
}
