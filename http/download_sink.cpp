#include "http/download_sink.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "http/content_disposition.h"
#include "http/url_request.h"
#include "platform/exceptions.h"

namespace {

std::string::size_type NameStart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Every validator of the answer that can be compared with the file says that the server's copy
// is the file: the entity tag kept on it, and a Last-Modified no later than its time.
bool SameAsFile(const std::string& path, const TPathLook& file,
                const TResponseHeaderParser& answer) {
    bool compared = false;
    const std::string kept = ReadValidator(path);
    if (IsEntityTag(kept) && !answer.ETag.empty()) {
        if (answer.ETag != kept) return false;
        compared = true;
    }
    const int64_t modified = HttpDateSeconds(answer.LastModified);
    if (modified >= 0 && file.ModifiedSeconds >= 0) {
        if (modified > file.ModifiedSeconds) return false;
        compared = true;
    }
    return compared;
}

constexpr int64_t AllOfIt = std::numeric_limits<int64_t>::max();

} // namespace

// The check of a file against the digest its checksum list gives it, fed as the bytes arrive.
class TDownloadSink::TFileCheck {
public:
    // `listed` null: the file is not checked.
    void Start(const TListedDigest* listed) {
        FListed = listed;
        FDigest = listed ? std::make_unique<TDigest>(listed->Kind) : nullptr;
    }
    bool Active() const { return FListed != nullptr; }
    TDigestKind Kind() const { return FListed->Kind; }
    void Add(const char* data, size_t size) { FDigest->Add(data, size); }
    // Ends the check.
    bool Matches() { return FDigest->Hex() == FListed->Hex; }

private:
    const TListedDigest* FListed = nullptr;
    std::unique_ptr<TDigest> FDigest;
};

// The route's stream where the sink must see the bytes (to hash them, or to compare the .part's
// end asked for again): a writer into it feeds Bytes.
class TDownloadSink::TPassThrough : public platform::TStream {
public:
    explicit TPassThrough(TDownloadSink& sink) : FSink(sink) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count > 0 && !FSink.Bytes(static_cast<const char*>(buffer), static_cast<size_t>(count)))
            throw EBodyNotWanted();
        return count;
    }
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override {
        return FSink.FPart.Stream().Seek(offset, origin);
    }
    void SetSize(int64_t value) override { FSink.FPart.Stream().SetSize(value); }

private:
    TDownloadSink& FSink;
};

std::string ChecksumMismatchText(TDigestKind kind) {
    return std::string("Checksum mismatch (") + DigestName(kind) + ")";
}

void AddRangeStart(const TResponseHeaderParser& answer, int64_t partSize, int64_t& expected,
                   int64_t& received) {
    TContentRange range;
    if (answer.ReplyNumber != 206 || !ParseContentRange(answer.ContentRange, range) ||
        range.First < 0)
        return;
    expected = range.Last + 1;
    received = std::max(received + range.First, std::min(partSize, expected));
}

TDownloadTarget LookAtTarget(const std::string& url, const std::string& target,
                             const std::vector<std::string>& programFiles) {
    TUrlParts address;
    address.URL = url;
    TakeUrlApart(address);
    TDownloadTarget looked;
    looked.Path = target;
    std::string why = RefusedName(target, programFiles);
    if (why.empty()) {
        looked.File = LookAt(target);
        why = InTheWay(target, looked.File);
    }
    if (why.empty()) {
        looked.Part = PartialPath(target);
        looked.Ranges = RangesPath(target);
        looked.PartFile = LookAt(looked.Part);
        why = InTheWay(looked.Part, looked.PartFile);
    }
    if (!why.empty()) throw platform::EFailure(platform::TFailureKind::LocalFile, why);
    return looked;
}

TDownloadSink::TDownloadSink(TDownloadTarget target, const TDownloadOptions& options)
    : FTarget(std::move(target)), FOptions(options), FPart(FTarget.Part, FTarget.Ranges),
      FCheck(std::make_unique<TFileCheck>()), FPassThrough(std::make_unique<TPassThrough>(*this)),
      FPartSize(FTarget.PartFile.Size) {
    // The questions that let the server answer "not modified" for the file that is there.
    if (!options.OnlyIfNewer || !FTarget.File.IsFile()) return;
    FAskIfNewer = true;
    const std::string kept = ReadValidator(FTarget.Path);
    if (IsEntityTag(kept)) FIfNoneMatch = kept;
    if (FTarget.File.ModifiedSeconds >= 0)
        FIfModifiedSince = HttpDateText(FTarget.File.ModifiedSeconds);
}

TDownloadSink::~TDownloadSink() = default;

TRequestConditions TDownloadSink::Prepare() {
    FPart.Close();
    if (!std::exchange(FRecordLooked, true)) LookAtRecord();
    FResumed.Size = std::max<int64_t>(FPartSize, 0);
    FResumed.Recorded = FRecord.has_value();
    FResumed.Origin = FResumed.Size > 0 || FResumed.Recorded ? FPart.ReadOrigin() : TPartOrigin();
    const TResumeRequest request = ResumeRequest(FResumed);
    FFirst = request.First;
    FFate = TFate::Untouched;
    FRangeEnd = -1;
    FTail.clear();
    FCompared = 0;
    FFinalTarget = FTarget.Path;
    FFinalWasThere = FTarget.File.IsFile();
    FLastModified = -1;
    FCheck->Start(nullptr);
    return {request.Range, request.IfRange, FIfNoneMatch, FIfModifiedSince};
}

TBodyRoute TDownloadSink::Header(const TResponseHeaderParser& answer) {
    const TResumeDecision decision = DecideResume(FResumed, FFirst, answer);
    switch (decision.Verdict) {
    case TResumeVerdict::StartOver:
        // Only a range is judged here: a 416 has no body, and tells about the .part once its
        // exchange has ended.
        if (answer.ReplyNumber == 206) FFate = TFate::StartOver;
        return {};
    case TResumeVerdict::Whole:
    case TResumeVerdict::Discard:
        return {};
    case TResumeVerdict::Append:
    case TResumeVerdict::Replace:
        break;
    }
    if (FOptions.ServerNames && !TakeServerName(answer)) {
        FFate = TFate::Declined;
        return {TBodyRoute::TWhere::Leave, nullptr};
    }
    FLastModified = HttpDateSeconds(answer.LastModified);
    const TListedDigest* listed = Listed(FFinalTarget);
    FCheck->Start(listed);
    if (decision.Verdict == TResumeVerdict::Append) return Resumed(answer, decision);
    // A whole body: the file starts over.
    FFate = TFate::Replaced;
    const bool told = answer.HasContentLength && !answer.Chunked;
    FPart.Create({ValidatorOf(answer), told ? answer.BytesExpected : -1});
    return Into(listed != nullptr);
}

// The rest of the file, after the bytes of the .part's end that were asked for again.
TBodyRoute TDownloadSink::Resumed(const TResponseHeaderParser& answer,
                                  const TResumeDecision& decision) {
    FFate = TFate::Appended;
    FRangeEnd = decision.End;
    // Where a record tells of ranges after the first missing byte, a body that goes on from
    // there writes them again: the same bytes, since the validator is the same.
    FPart.OpenForAppend(ValidatorOf(answer), decision.Total, FRecord ? FResumed.Size : -1);
    // The digest covers the whole file, whose start is in the .part.
    if (FCheck->Active())
        FPart.Read(0, FResumed.Size,
                   [this](const char* data, size_t size) { FCheck->Add(data, size); });
    if (decision.Overlap > 0)
        FPart.Read(FFirst, OverlapBytes,
                   [this](const char* data, size_t size) { FTail.append(data, size); });
    return Into(FCheck->Active() || !FTail.empty());
}

// Where nothing but the file needs the bytes, they go into it unseen, straight from the socket
// where the feeder can.
TBodyRoute TDownloadSink::Into(bool seeBytes) {
    platform::TStream* stream =
        seeBytes ? static_cast<platform::TStream*>(FPassThrough.get()) : &FPart.Stream();
    return {TBodyRoute::TWhere::Into, stream};
}

bool TDownloadSink::Bytes(const char* data, size_t size) {
    // The .part's end asked for again must come back as it is: the first byte that differs
    // ends the body, as what follows is another file's.
    const size_t same = std::min(FTail.size() - FCompared, size);
    if (same > 0) {
        if (std::memcmp(data, FTail.data() + FCompared, same) != 0) {
            FFate = TFate::StartOver;
            return false;
        }
        FCompared += same;
    }
    if (same < size) {
        FPart.Stream().WriteBuffer(data + same, static_cast<int32_t>(size - same));
        if (FCheck->Active()) FCheck->Add(data + same, size - same);
    }
    return true;
}

TSinkStep TDownloadSink::End(const TExchangeEnd& end) {
    const platform::TEntryOutcome& outcome = end.Outcome;
    // The feeder's account of the exchange, to which the file's own facts are added: only a
    // file under its name, whole or kept as it was, ends the download well.
    platform::TEntryOutcome result = outcome;
    result.State = platform::TEntryState::Failed;
    result.TargetPath = FTarget.Path;
    if (FAskIfNewer && outcome.StatusCode == 304)
        return {false, Kept(result, TDeclined::Unchanged, FTarget.Path)};
    if (FFate == TFate::Declined) {
        if (FDeclined != TDeclined::Refused) return {false, Kept(result, FDeclined, FFinalTarget)};
        return {false, FailedFile(result, platform::TFailureKind::LocalFile, FRefusal)};
    }
    const TResumeVerdict refused = end.Answer.ReplyNumber == 416
                                       ? DecideResume(FResumed, FFirst, end.Answer).Verdict
                                       : TResumeVerdict::Discard;
    const bool whole = refused == TResumeVerdict::Whole;
    // Both need a .part to go on from, so a resumed file always has ResumedAt > 0.
    result.ResumedAt = FFate == TFate::Appended || whole ? FResumed.Size : 0;
    // The size of the .part, from what was written into it.
    int64_t size = FResumed.Size;
    if (FFate == TFate::Appended)
        size += end.BodyBytes - static_cast<int64_t>(FCompared);
    else if (FFate == TFate::Replaced)
        size = end.BodyBytes;
    if (FFate == TFate::Split) {
        if (end.FileChanged) {
            // Once only: after that the feeder fetches the file over one connection.
            if (!FStartedOver) {
                FStartedOver = true;
                return AskAgain();
            }
            return {false, FailedFile(result, platform::TFailureKind::Mismatch,
                                      "The file changed on the server while it was fetched")};
        }
        // What arrived stays in the .part, and the record tells where.
        if (!outcome.Ok()) return {false, result};
        result.ResumedAt = FSplitArrived;
        size = FSplitTotal;
        CheckWholePart();
    } else if (whole) {
        CheckWholePart();
    } else {
        // A range that does not continue the .part to the end of the file, or a body that did
        // not fill it, would leave a file that looks whole and is not.
        const bool rangeWrong = FFate == TFate::StartOver ||
                                (FFate == TFate::Appended && outcome.Ok() && size != FRangeEnd);
        const bool startOver = rangeWrong || refused == TResumeVerdict::StartOver;
        if (startOver && !FStartedOver) {
            FStartedOver = true;
            return AskAgain();
        }
        if (rangeWrong) {
            result.ResumedAt = 0;
            return {false, FailedFile(result, platform::TFailureKind::Mismatch,
                                      "Content-Range does not match the request")};
        }
        if (!outcome.Ok() || FFate == TFate::Untouched) return {false, result};
    }
    if (FCheck->Active()) {
        // Bytes that are not the listed file are no start for anything: from zero, once.
        if (!FCheck->Matches()) {
            if (!FFetchedAgain) {
                FFetchedAgain = true;
                return AskAgain();
            }
            FPartSize = FPart.Remove();
            result.ResumedAt = 0;
            return {false, FailedFile(result, platform::TFailureKind::Mismatch,
                                      ChecksumMismatchText(FCheck->Kind()))};
        }
        result.Checked = true;
    }
    return {false, Finished(result, size)};
}

// A failure the download found in the file or its name, whatever the last answer was: it is the
// file's to tell, and it would come again with another try.
platform::TEntryOutcome TDownloadSink::FailedFile(platform::TEntryOutcome result,
                                                  platform::TFailureKind kind, std::string why) {
    result.State = platform::TEntryState::Failed;
    result.Kind = kind;
    result.Reason = std::move(why);
    return result;
}

TSinkStep TDownloadSink::AskAgain() {
    FPartSize = FPart.Remove();
    FRecord.reset();
    return {true, {}};
}

void TDownloadSink::LookAtRecord() {
    if (FPartSize < 0) {
        // No .part: a record of none is left over.
        RemoveRanges(FTarget.Ranges);
        return;
    }
    std::optional<TPartRanges> record = ReadRanges(FTarget.Ranges);
    const TPartOrigin origin = FPart.ReadOrigin();
    // Only a record of the file the .part was started from, of ranges the .part reaches.
    const auto fits = [&](const TPartRanges& ranges) {
        return ranges.Validator == origin.Validator && ranges.Total == origin.Length &&
               (ranges.Arrived.empty() || ranges.Arrived.back().End <= FPartSize);
    };
    if (record && fits(*record)) {
        FPartSize = FirstMissing(record->Arrived, record->Total);
        FRecord = std::move(record);
        return;
    }
    // A .part written over several connections has ranges after gaps; without a record to
    // tell them, only its start up to its mark is known to be whole.
    const int64_t whole = FPart.ReadWholeStart();
    if (whole >= 0) {
        FPart.CutTo(whole);
        FPartSize = std::min(whole, FPartSize);
    } else if (record || LookAt(FTarget.Ranges).Kind != TPathLook::TKind::Missing) {
        RemoveRanges(FTarget.Ranges);
    }
}

std::optional<TSplitOffer> TDownloadSink::SplitOffer(const TResponseHeaderParser& answer) const {
    TSplitOffer offer;
    offer.Validator = ValidatorOf(answer);
    if (offer.Validator.empty() || !FTail.empty()) return std::nullopt;
    if (FFate == TFate::Replaced) {
        if (!answer.AcceptRanges || !answer.HasContentLength || answer.Chunked ||
            answer.BytesExpected <= 0)
            return std::nullopt;
        offer.Total = answer.BytesExpected;
        return offer;
    }
    if (FFate != TFate::Appended || FRangeEnd <= FResumed.Size) return std::nullopt;
    // The range tells the file's length; it is the end of the range asked for.
    TContentRange range;
    if (!ParseContentRange(answer.ContentRange, range) || range.Total != FRangeEnd)
        return std::nullopt;
    offer.First = FResumed.Size;
    offer.Total = FRangeEnd;
    if (FRecord)
        offer.Arrived = FRecord->Arrived;
    else if (FResumed.Size > 0)
        offer.Arrived = {{0, FResumed.Size}};
    return offer;
}

platform::TFileStream& TDownloadSink::Split(const TSplitOffer& offer) {
    FFate = TFate::Split;
    FSplitTotal = offer.Total;
    FSplitArrived = ArrivedBytes(offer.Arrived);
    // The checksum is taken from the whole .part at the end: the ranges arrive in no order.
    FCheck->Start(nullptr);
    return FPart.Stream();
}

// Takes the name the server gives the file, if it gives one; false when its body is not wanted:
// a file of that name is there and stays, or the name cannot be a file here.
bool TDownloadSink::TakeServerName(const TResponseHeaderParser& answer) {
    const std::string name = ContentDispositionName(answer.ContentDisposition);
    if (name.empty()) return true;
    FFinalTarget = FTarget.Path.substr(0, NameStart(FTarget.Path)) + name;
    if (FFinalTarget == FTarget.Path) return true;
    TPathLook there;
    FRefusal = RefusedName(FFinalTarget, FOptions.ProgramFiles);
    if (FRefusal.empty()) {
        there = LookAt(FFinalTarget);
        FRefusal = InTheWay(FFinalTarget, there);
    }
    if (!FRefusal.empty()) {
        FDeclined = TDeclined::Refused;
        return false;
    }
    FFinalWasThere = there.IsFile();
    if (!FFinalWasThere) return true;
    if (FOptions.OnlyIfNewer) {
        FDeclined = TDeclined::Unchanged;
        return !SameAsFile(FFinalTarget, there, answer);
    }
    FDeclined = TDeclined::Skipped;
    return !FOptions.SkipExisting;
}

const TListedDigest* TDownloadSink::Listed(const std::string& path) const {
    return FOptions.Checksums ? FOptions.Checksums->Find(path.substr(NameStart(path))) : nullptr;
}

// The .part holds the whole file: it is checked from the disk, as nothing arrived.
void TDownloadSink::CheckWholePart() {
    const TListedDigest* listed = Listed(FTarget.Path);
    FCheck->Start(listed);
    if (listed)
        FPart.Read(0, AllOfIt, [this](const char* data, size_t size) { FCheck->Add(data, size); });
}

// The file that is there stays as it is, and counts as arrived.
platform::TEntryOutcome TDownloadSink::Kept(platform::TEntryOutcome result, TDeclined why,
                                            const std::string& path) const {
    result.State = why == TDeclined::Unchanged ? platform::TEntryState::Unchanged
                                               : platform::TEntryState::Skipped;
    result.Kind = platform::TFailureKind::None;
    result.Reason.clear();
    result.TargetPath = path;
    return result;
}

platform::TEntryOutcome TDownloadSink::Finished(platform::TEntryOutcome result, int64_t size) {
    // The validator stays with the file, and the file takes the server's time: a later run
    // asks with both whether the server's copy has changed since.
    if (FLastModified >= 0) FPart.SetModifiedSeconds(FLastModified);
    std::string why;
    const std::string placed =
        FPart.Place(FFinalTarget, FFinalWasThere, FOptions.ProgramFiles, why);
    if (placed.empty()) return FailedFile(result, platform::TFailureKind::LocalFile, why);
    result.State = platform::TEntryState::Done;
    result.Kind = platform::TFailureKind::None;
    result.Reason.clear();
    // The figures of the whole file, also where only its rest came this time.
    result.Bytes = size;
    if (result.BytesExpected > 0 || result.ResumedAt > 0) result.BytesExpected = result.Bytes;
    result.TargetPath = placed;
    return result;
}
