// Media types: AM_MEDIA_TYPE, the video format blocks, and CMediaType, the kit's owning wrapper.
//
// An AM_MEDIA_TYPE's format block (pbFormat, cbFormat bytes) is allocated with CoTaskMemAlloc; the
// free functions below allocate and free it that way, so types cross module boundaries safely.
#pragma once

#include "com/propertypage.h"  // RECT
#include "com/unknown.h"
#include "media/guids.h"

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;  // unused, always null here
    ULONG cbFormat;
    BYTE* pbFormat;
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: rows bottom-up; negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;  // 100 ns units
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

#define HEADER(pVideoInfo) (&((reinterpret_cast<VIDEOINFOHEADER*>(pVideoInfo))->bmiHeader))

// Bytes per row of a bitmap, padded to 4 bytes, and the size of the whole image.
constexpr DWORD WIDTHBYTES(DWORD bits) { return ((bits + 31) & ~DWORD(31)) / 8; }
constexpr DWORD DIBWIDTHBYTES(const BITMAPINFOHEADER& bi) {
    return WIDTHBYTES(DWORD(bi.biWidth) * bi.biBitCount);
}
DWORD GetBitmapSize(const BITMAPINFOHEADER* pHeader);

// Free functions over AM_MEDIA_TYPE (the platform's usual helpers).
// Frees the format block and zeroes the pointers; the structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the format block and the structure (which must come from CreateMediaType). Null is allowed.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy into pmtTarget (whose old content is not freed). E_OUTOFMEMORY when the block fails.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// A CoTaskMemAlloc'ed deep copy; null when out of memory. Free with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Exact comparison: major type, subtype, format type and the format block byte for byte.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// CMediaType: an AM_MEDIA_TYPE that owns its format block. Copies are deep; == is exact (above).
class CMediaType : public AM_MEDIA_TYPE {
  public:
    // Empty type: null GUIDs, fixed-size samples of size 1, no format.
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& mt, HRESULT* phr = nullptr);
    CMediaType(CMediaType&& mt) noexcept;
    ~CMediaType();

    CMediaType& operator=(const CMediaType& mt);
    CMediaType& operator=(const AM_MEDIA_TYPE& mt);
    CMediaType& operator=(CMediaType&& mt) noexcept;
    bool operator==(const CMediaType& mt) const;
    bool operator!=(const CMediaType& mt) const { return !(*this == mt); }

    // Deep copy; E_OUTOFMEMORY leaves this type empty.
    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);

    // A type is valid once its major type is set.
    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed);

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies length bytes into a new block; false when out of memory.
    BOOL SetFormat(const BYTE* pFormat, ULONG length);
    // Replaces the block by an uninitialised one of length bytes (or keeps it when the size matches).
    BYTE* AllocFormatBuffer(ULONG length);
    // Grows or shrinks the block keeping its leading bytes.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    // Back to the empty type.
    void InitMediaType();

    // GUID_NULL fields of this type act as wildcards; pPartial's null fields are wildcards too.
    BOOL MatchesPartial(const CMediaType* pPartial) const;
    BOOL IsPartiallySpecified() const;

    // The format block as a video-info header, or null when the format is not FORMAT_VideoInfo or is
    // too short.
    const VIDEOINFOHEADER* VideoInfo() const;
};

namespace tarsel {
struct PictureFormat;
}

namespace media {

// The picture an uncompressed video type describes (tarsel/picture.h): FORMAT_VideoInfo with RGB24,
// RGB32 (BI_RGB, rows bottom-up for a positive height) or YUY2, UYVY, I420, IYUV, YV12, NV12, YVU9
// (top-down, positive height), a bit count that fits the subtype and a size the format allows. False,
// *format unchanged, for anything else.
bool pictureFormatOf(const AM_MEDIA_TYPE& mt, tarsel::PictureFormat* format);

// A complete uncompressed video type: FORMAT_VideoInfo, 30 frames per second, bottom-up rows
// (topDown makes biHeight negative). subtype RGB24/RGB32 use BI_RGB; YUV subtypes their FOURCC.
CMediaType makeVideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, bool topDown = false,
                         REFERENCE_TIME avgTimePerFrame = 333333);

}  // namespace media
