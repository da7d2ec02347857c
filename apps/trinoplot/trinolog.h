// Reads a Trinoview results log as it grows: camera sections and object sections under "Frame N".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace trinoplot {

// The largest magnitude a logged number may have (in squares): beyond it, or NaN, a line is bad.
constexpr double kMaxLoggedValue = 1e9;

struct Point3 {
    double x = 0, y = 0, z = 0;
};

// A camera as logged: valid flag and, for a valid one, its centre and viewing direction in the world
// frame (the board's, in squares), taken from the 4 x 4 matrix (column 3 and column 2).
struct LoggedCamera {
    bool valid = false;
    double matrix[4][4] = {};
    Point3 centre() const { return {matrix[0][3], matrix[1][3], matrix[2][3]}; }
    Point3 direction() const { return {matrix[0][2], matrix[1][2], matrix[2][2]}; }
};

struct LoggedObject {
    int id = 0;
    Point3 position;
};

// Feed it the log's bytes in any pieces; it keeps the state the log describes so far. A line is read
// only once its end has arrived. Lines that do not belong to the format, or whose numbers are not
// finite or beyond kMaxLoggedValue, are counted and skipped.
class LogReader {
  public:
    explicit LogReader(std::size_t trailLength = 300) : m_trailLength(trailLength) {}

    void feed(std::string_view bytes);
    // Forgets everything (a new log replaced the file).
    void reset();

    int frame() const { return m_frame; }
    // The camera list of the last complete camera section.
    const std::vector<LoggedCamera>& cameras() const { return m_cameras; }
    // The objects of the last object section ("no objects" empties it).
    const std::vector<LoggedObject>& objects() const { return m_objects; }
    // Each object's recent positions, oldest first, at most trailLength.
    const std::map<int, std::vector<Point3>>& trails() const { return m_trails; }
    int badLines() const { return m_badLines; }

  private:
    void line(std::string_view text);
    void endObjectSection();
    void addToTrail(const LoggedObject& o);

    std::size_t m_trailLength;
    std::string m_partial;
    int m_frame = 0;
    int m_badLines = 0;
    std::vector<LoggedCamera> m_cameras;
    std::vector<LoggedCamera> m_reading;  // camera section being read
    int m_matrixRows = 0;                 // rows still expected for the last camera in m_reading
    bool m_inCameras = false;
    bool m_inObjects = false;
    std::vector<LoggedObject> m_objects;
    std::vector<LoggedObject> m_readingObjects;
    std::map<int, std::vector<Point3>> m_trails;
};

}  // namespace trinoplot
