// AM_MEDIA_TYPE helpers and CMediaType.
#include "media/mediatype.h"

#include <cstring>

#include "com/runtime.h"
#include "tarsel/picture.h"

// Manages the contents of media types and translates between them and picture formats. The free
// functions allocate, copy, compare and release AM_MEDIA_TYPE; CMediaType derives from that
// structure and uses them to own a format block and a reference in pUnk. Format blocks come from
// CoTaskMemAlloc and must go back through CoTaskMemFree, and cbFormat changes together with
// pbFormat. pictureFormatOf reads a video type strictly, and makeVideoType builds one from size,
// depth and frame time.
DWORD GetBitmapSize(const BITMAPINFOHEADER* pHeader) {
    if (!pHeader) return 0;
    // A negative height marks a top-down bitmap and does not alter its size: 480 and -480 give the
    // same result.
    LONG height = pHeader->biHeight < 0 ? -pHeader->biHeight : pHeader->biHeight;
    return DIBWIDTHBYTES(*pHeader) * DWORD(height);
}

// Releases what the structure owns but not the structure itself, and leaves the GUIDs alone. The
// cleared fields make a second call harmless.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// Only for structures that were themselves allocated with CoTaskMemAlloc, as by CreateMediaType;
// one on the stack or inside an object needs FreeMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Overwrites the target without releasing anything, so it must not own a format block or reference
// when passed in.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (!pmtTarget || !pmtSource) return E_POINTER;
    *pmtTarget = *pmtSource;
    // The structure assignment has copied the source's pointer, which is replaced here by a block
    // of the target's own. A length without a pointer, or the reverse, is normalised to no format
    // at all.
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    // The target needs its own reference, since each copy is later released separately.
    if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    // Without a source the type is all zeros, unlike a default CMediaType, which has fixed-size
    // samples of size 1.
    if (!pSrc) {
        std::memset(pmt, 0, sizeof(*pmt));
        return pmt;
    }
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

// Compares the three GUIDs and the format bytes only; sample size, the two flags and pUnk do not
// count.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype) return false;
    if (a.cbFormat != b.cbFormat) return false;
    if (a.cbFormat == 0) return true;
    if (!a.pbFormat || !b.pbFormat) return a.pbFormat == b.pbFormat;
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// --- CMediaType ---

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) : CMediaType() { majortype = *type; }

CMediaType::CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr) : AM_MEDIA_TYPE{} {
    HRESULT hr = CopyMediaType(this, &mt);
    if (FAILED(hr)) InitMediaType();
    // Written only on failure, so the caller must initialise it, and an error from an earlier step
    // survives.
    if (phr && FAILED(hr)) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& mt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(mt), phr) {}

// Takes over the pointers by plain copy, then clears them in the source, or both destructors would
// release the same block and reference. The source keeps its GUIDs.
CMediaType::CMediaType(CMediaType&& mt) noexcept : AM_MEDIA_TYPE(mt) {
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    mt.pUnk = nullptr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& mt) {
    Set(mt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
    Set(mt);
    return *this;
}

CMediaType& CMediaType::operator=(CMediaType&& mt) noexcept {
    // Moving onto itself would free the very block that is about to be taken over.
    if (this != &mt) {
        FreeMediaType(*this);
        static_cast<AM_MEDIA_TYPE&>(*this) = mt;
        mt.pbFormat = nullptr;
        mt.cbFormat = 0;
        mt.pUnk = nullptr;
    }
    return *this;
}

bool CMediaType::operator==(const CMediaType& mt) const { return MediaTypesEqual(*this, mt); }

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    if (&rt == this) return S_OK;
    AM_MEDIA_TYPE copy;
    // Copied before the old contents are freed, because rt may refer to the same format block as
    // this object. If the copy fails, the old contents are lost too and the type is reset to its
    // initial state.
    HRESULT hr = CopyMediaType(&copy, &rt);
    FreeMediaType(*this);
    if (FAILED(hr)) {
        InitMediaType();
        return hr;
    }
    static_cast<AM_MEDIA_TYPE&>(*this) = copy;
    return S_OK;
}

BOOL CMediaType::IsValid() const { return majortype != GUID_NULL; }

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

// Zero stands for variable size, matching GetSampleSize, which returns 0 for such a type whatever
// lSampleSize still holds.
void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
    // A null result is normal for length 0, which just clears the format, so it counts as failure
    // only for other lengths. pFormat must not point into the current block if the length changes,
    // as that block is freed here.
    if (!AllocFormatBuffer(length) && length != 0) return FALSE;
    if (length) std::memcpy(pbFormat, pFormat, length);
    return TRUE;
}

// Old contents survive only when the length is unchanged; a new block is uninitialised. It is
// allocated before the old one is freed, so a failure leaves the type as it was.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) return pbFormat;
    BYTE* p = length ? static_cast<BYTE*>(CoTaskMemAlloc(length)) : nullptr;
    if (length && !p) return nullptr;
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) return pbFormat;
    BYTE* p = length ? static_cast<BYTE*>(CoTaskMemAlloc(length)) : nullptr;
    if (length && !p) return nullptr;
    // Keeps what fits: growing from 88 to 100 bytes copies 88 and leaves 12 unset, shrinking to 40
    // copies 40.
    if (pbFormat && p) std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

// Releases the current block and reference first, so both pointers must be null or valid on entry;
// the constructors zero the base for that reason.
void CMediaType::InitMediaType() {
    ResetFormatBuffer();
    if (pUnk) pUnk->Release();
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
    pUnk = nullptr;
}

// GUID_NULL in the partial type matches anything. Once it names a format type, the format blocks
// must also agree byte for byte; without one they are not compared.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) return FALSE;
    if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) return FALSE;
    if (ppartial->formattype != GUID_NULL) {
        if (formattype != ppartial->formattype) return FALSE;
        if (cbFormat != ppartial->cbFormat) return FALSE;
        if (cbFormat && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

const VIDEOINFOHEADER* CMediaType::VideoInfo() const {
    // The length test ensures the whole header lies inside the block. The pointer returned refers
    // to that block and is valid only until the format is changed or freed.
    if (formattype != FORMAT_VideoInfo || !pbFormat || cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(pbFormat);
}

namespace media {

namespace {

struct Subtype {
    const GUID* subtype;
    WORD bitCount;
    tarsel::PixelFormat pixel;
};

// bitCount is the average per pixel over all planes: I420 has 8 bits of luma plus two 8-bit chroma
// samples for every 4 pixels, 8 + 16 / 4 = 12, and YVU9 has them for every 16, 8 + 16 / 16 = 9.
const Subtype kSubtypes[] = {
    {&MEDIASUBTYPE_RGB24, 24, tarsel::PixelFormat::Bgr24},
    {&MEDIASUBTYPE_RGB32, 32, tarsel::PixelFormat::Bgr32},
    {&MEDIASUBTYPE_YUY2, 16, tarsel::PixelFormat::Yuyv},
    {&MEDIASUBTYPE_UYVY, 16, tarsel::PixelFormat::Uyvy},
    {&MEDIASUBTYPE_I420, 12, tarsel::PixelFormat::I420},
    {&MEDIASUBTYPE_IYUV, 12, tarsel::PixelFormat::I420},
    {&MEDIASUBTYPE_YV12, 12, tarsel::PixelFormat::Yv12},
    {&MEDIASUBTYPE_NV12, 12, tarsel::PixelFormat::Nv12},
    {&MEDIASUBTYPE_YVU9, 9, tarsel::PixelFormat::Yvu9},
};

}  // namespace

// Writes to format only on success.
bool pictureFormatOf(const AM_MEDIA_TYPE& mt, tarsel::PictureFormat* format) {
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const Subtype* known = nullptr;
    for (const Subtype& s : kSubtypes)
        if (*s.subtype == mt.subtype) known = &s;
    if (!known) return false;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    const BITMAPINFOHEADER& bi = vih.bmiHeader;
    tarsel::PictureFormat f;
    f.pixel = known->pixel;
    // RGB must be uncompressed and may have either sign of height; the YUV subtypes may not have a
    // negative one. The lower bound on the height comes before the negation below, since the most
    // negative LONG has no positive counterpart.
    if (bi.biBitCount != known->bitCount || (f.isRgb() ? bi.biCompression != BI_RGB : bi.biHeight < 0) ||
        bi.biHeight < -tarsel::kMaxPictureSide)
        return false;
    f.width = bi.biWidth;
    f.height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    // An RGB height of 480 means bottom-up and -480 top-down, both with height 480; YUV is never
    // bottom-up.
    f.bottomUp = f.isRgb() && bi.biHeight > 0;
    if (!f.valid()) return false;
    *format = f;
    return true;
}

CMediaType makeVideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, bool topDown,
                         REFERENCE_TIME avgTimePerFrame) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetTemporalCompression(FALSE);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // Out of memory yields a blank type, for which IsValid is false.
    if (!vih) return CMediaType();
    std::memset(vih, 0, sizeof(*vih));
    vih->AvgTimePerFrame = avgTimePerFrame;
    BITMAPINFOHEADER& bi = vih->bmiHeader;
    bi.biSize = sizeof(BITMAPINFOHEADER);
    bi.biWidth = width;
    // topDown makes sense for RGB only, as pictureFormatOf refuses a YUV type with negative
    // height.
    bi.biHeight = topDown ? -height : height;
    bi.biPlanes = 1;
    bi.biBitCount = bitCount;
    if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_RGB565 ||
        subtype == MEDIASUBTYPE_RGB555 || subtype == MEDIASUBTYPE_RGB8) {
        bi.biCompression = BI_RGB;
        // Computed from the header itself, so width, height and bit count must be set before this.
        bi.biSizeImage = GetBitmapSize(&bi);
    } else {
        bi.biCompression = subtype.Data1;  // the FOURCC subtypes carry it in Data1
        // Multiplied in 64 bits so the product in bits cannot overflow a LONG; 640 x 480 at 12
        // bits gives 460800 bytes.
        bi.biSizeImage = DWORD(std::int64_t(width) * height * bitCount / 8);
    }
    // Frame times are in units of 100 ns, and the division drops fractions: 333333 gives 30 frames
    // per second, 333667 gives 29. At 30, 460800 bytes per frame make 110592000 bits per second.
    // An unknown frame time of 0 gives a rate of 0.
    vih->dwBitRate =
        DWORD(std::int64_t(bi.biSizeImage) * 8 * (avgTimePerFrame > 0 ? 10000000 / avgTimePerFrame : 0));
    mt.SetSampleSize(bi.biSizeImage);
    return mt;
}

}  // namespace media
