// N-up output: the byte buffer and number printing, option checks and sheet
// geometry, the file image and its writing.
#include "brisel_internal.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Buffer and numbers

namespace
{

constexpr uint64_t buf_first_cap = 1u << 20;

void buf_lose(buf &b)
{
    b.data.reset();
    b.len = 0;
    b.cap = 0;
}

} // namespace

void buf::freer::operator()(unsigned char *p) const
{
    free(p);
}

void buf_reserve(buf &b, uint64_t n)
{
    if (!b.data) {
        b.len = 0;
        b.cap = 0;
        b.data.reset(static_cast<unsigned char *>(malloc(buf_first_cap)));
        if (!b.data)
            return;
        b.cap = buf_first_cap;
        b.data.get()[0] = 0;
    }
    if (n >= UINT64_MAX - b.len) {
        buf_lose(b);
        return;
    }
    uint64_t need = b.len + n + 1;
    if (need <= b.cap)
        return;
    if (need > max_buffer_size) {
        buf_lose(b);
        return;
    }
    uint64_t cap = b.cap;
    while (cap < need) {
        if (cap > UINT64_MAX / 2) {
            buf_lose(b);
            return;
        }
        cap *= 2;
    }
    void *grown = realloc(b.data.get(), cap);
    if (!grown) {
        buf_lose(b);
        return;
    }
    (void)b.data.release();
    b.data.reset(static_cast<unsigned char *>(grown));
    b.cap = cap;
}

void buf_append(buf &b, const void *bytes, uint64_t n)
{
    buf_reserve(b, n);
    if (!b.data)
        return;
    if (n > 0)
        memcpy(b.data.get() + b.len, bytes, n);
    b.len += n;
    b.data.get()[b.len] = 0;
}

void buf_str(buf &b, const char *text)
{
    buf_append(b, text, strlen(text));
}

bool buf_put(buf &b, std::initializer_list<std::string_view> parts)
{
    for (std::string_view part : parts) {
        buf_append(b, part.data(), part.size());
        if (!b.data)
            return false;
    }
    return true;
}

void fmt_f(char *out, size_t size, double x)
{
    if (size == 0)
        return;
    std::string text = fmt_num(x);
    size_t n = std::min(text.size(), size - 1);
    memcpy(out, text.data(), n);
    out[n] = 0;
}

std::string fmt_num(double x)
{
    // Large enough for any double in fixed notation with four decimals.
    char text[400];
    std::to_chars_result r;
    if (x == std::trunc(x) && std::fabs(x) < 1e15)
        r = std::to_chars(text, text + sizeof text, static_cast<int64_t>(x));
    else
        r = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 4);
    return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

// ---------------------------------------------------------------------------
// Options and geometry

int layout_from_options(const doc &d, const char *out_path, int n, int order, int page_size,
                        int border_width, sheet_layout &layout)
{
    struct grid {
        int n, cols, rows;
    };
    static constexpr grid grids[] = {{2, 2, 1}, {4, 2, 2}, {6, 3, 2}, {9, 3, 3}, {16, 4, 4}};
    struct paper {
        double w, h;
    };
    static constexpr paper papers[] = {{595.28, 841.89}, {612, 792}, {841.89, 1190.55}};

    if (!out_path) {
        set_error("NULL output path");
        return 0;
    }
    const grid *g = nullptr;
    for (const grid &candidate : grids)
        if (candidate.n == n)
            g = &candidate;
    if (!g) {
        set_error("n must be 2, 4, 6, 9 or 16 (got %d)", n);
        return 0;
    }
    if (order != 0 && order != 1) {
        set_error("order must be 0 (left-to-right) or 1 (right-to-left) (got %d)", order);
        return 0;
    }
    if (border_width < 0) {
        set_error("border_width must be >= 0 (got %d)", border_width);
        return 0;
    }
    if (d.pages.empty()) {
        set_error("document has no pages");
        return 0;
    }
    layout.n = n;
    layout.cols = g->cols;
    layout.rows = g->rows;
    layout.order = order;
    layout.border_width = border_width;
    if (page_size < 0) {
        const pageinfo &first = d.pages[0];
        if (!doc_find(d, first.num)) {
            set_error("first page object missing");
            return 0;
        }
        // The sheet takes the size of the first page's box, whatever its
        // lower-left corner.
        layout.sheet_w = first.box[2] - first.box[0];
        layout.sheet_h = first.box[3] - first.box[1];
        int64_t rot = effective_rotation(d, first);
        if (rot == 90 || rot == 270)
            std::swap(layout.sheet_w, layout.sheet_h);
        if (!(layout.sheet_w > 0) || !(layout.sheet_h > 0)) {
            set_error("first page has a degenerate box");
            return 0;
        }
    } else if (page_size > 2) {
        set_error("page_size must be 0 (A4), 1 (Letter) or 2 (A3) (got %d)", page_size);
        return 0;
    } else {
        layout.sheet_w = papers[page_size].w;
        layout.sheet_h = papers[page_size].h;
    }
    layout.sheet_count = (static_cast<int64_t>(d.pages.size()) + n - 1) / n;
    return 1;
}

int64_t effective_rotation(const doc &d, const pageinfo &page)
{
    int64_t rot = page.rotate;
    if (const objrec *rec = doc_find(d, page.num)) {
        int64_t own = obj_rotate_own(doc_bytes(d), *rec);
        if (own >= 0)
            rot = own;
    }
    return rot % 360;
}

int place_cell(const sheet_layout &layout, int j, const pageinfo &page, int64_t rotation,
               cell_place &place)
{
    double cw = layout.sheet_w / layout.cols;
    double ch = layout.sheet_h / layout.rows;
    int f = j % layout.cols;
    int r = j / layout.cols;
    int col = layout.order == 0 ? f : layout.cols - 1 - f;
    int row = layout.rows - 1 - r;
    const double *box = page.box;
    bool turned = rotation == 90 || rotation == 270;
    double w = box[2] - box[0];
    double h = box[3] - box[1];
    double pw = turned ? h : w;
    double ph = turned ? w : h;
    double scale = std::min(cw / pw, ch / ph);
    if (!(scale > 0) || !std::isfinite(scale))
        return 0;
    place.scale = scale;
    place.frame_w = pw * scale;
    place.frame_h = ph * scale;
    place.frame_x = 0.5 * (cw - place.frame_w) + col * cw;
    place.frame_y = 0.5 * (ch - place.frame_h) + row * ch;
    // The form matrix turns the box about the origin; these translations put
    // the turned box exactly onto the frame.
    double a = box[0] * scale;
    double b = box[1] * scale;
    switch (rotation) {
    case 90:
        place.tx = place.frame_x - b;
        place.ty = place.frame_y;
        break;
    case 180:
        place.tx = place.frame_x;
        place.ty = place.frame_y;
        break;
    case 270:
        place.tx = place.frame_x;
        place.ty = place.frame_y - a;
        break;
    default:
        place.tx = place.frame_x - a;
        place.ty = place.frame_y - b;
        break;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Writing the file

namespace
{

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that writing to path replaces: path itself, or the end of the
// chain of symbolic links that starts there. False for a loop.
bool link_target(const char *path, std::string &target)
{
    target = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            return false;
        link.resize(static_cast<size_t>(n));
        target = link[0] == '/' ? link : dir_of(target) + link;
    }
    return false;
}

// Writes all of data to fd; false when the system wrote less.
bool write_all(int fd, bytes data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes straight into an existing file that is not a regular one (a
// device or a pipe): there is nothing to keep and nothing to rename over.
int write_in_place(const char *out_path, const std::string &target, bytes image)
{
    int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        set_error("cannot write %s", out_path);
        return 0;
    }
    if (!write_all(fd, image)) {
        set_error("short write to %s", out_path);
        if (close(fd) != 0)
            set_error("close error on %s", out_path);
        return 0;
    }
    if (close(fd) != 0) {
        set_error("close error on %s", out_path);
        return 0;
    }
    return 1;
}

// Creates a new file beside target, with a name of its own, for writing;
// -1 when none can be made.
int create_temp(const std::string &target, std::string &temp_path)
{
    std::string dir = dir_of(target);
    std::string base = target.substr(dir.size());
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (int attempt = 0; attempt < 100; attempt++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        char suffix[17];
        snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(seed >> 32));
        temp_path = dir + "." + base + "." + suffix + ".tmp";
        // 0666 less the umask, as for any new file.
        int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

int write_output(const char *out_path, bytes image)
{
    std::string target;
    if (!link_target(out_path, target)) {
        set_error("cannot write %s", out_path);
        return 0;
    }
    struct stat existing;
    bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
        return write_in_place(out_path, target, image);

    // The image goes into a new file that replaces target only once it is
    // complete and on disk, so a failure leaves target as it was.
    std::string temp_path;
    int fd = create_temp(target, temp_path);
    if (fd < 0) {
        set_error("cannot write %s", out_path);
        return 0;
    }
    if (exists && S_ISREG(existing.st_mode))
        (void)fchmod(fd, existing.st_mode & 07777);
    bool ok = false;
    if (!write_all(fd, image)) {
        set_error("short write to %s", out_path);
        if (close(fd) != 0)
            set_error("close error on %s", out_path);
    } else if (fsync(fd) != 0) {
        set_error("close error on %s", out_path);
        close(fd);
    } else if (close(fd) != 0) {
        set_error("close error on %s", out_path);
    } else if (rename(temp_path.c_str(), target.c_str()) != 0) {
        set_error("cannot write %s", out_path);
    } else {
        ok = true;
    }
    if (!ok) {
        unlink(temp_path.c_str());
        return 0;
    }
    // Make the rename itself durable; a directory that cannot be synced
    // still holds the complete file.
    std::string dir = dir_of(target);
    int dir_fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        (void)fsync(dir_fd);
        close(dir_fd);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The file image

namespace
{

std::string num_text(int64_t v)
{
    return std::to_string(v);
}

// Header, catalog and page tree root.
bool write_head(const sheet_layout &layout, const carry_map &map, buf &image,
                std::vector<int64_t> &offsets)
{
    if (!buf_put(image, {"%PDF-1.4\n", "%\xE2\xE3\xCF\xD3\n"}))
        return false;
    offsets[1] = static_cast<int64_t>(image.len);
    std::string oc;
    if (!map.oc_properties.empty())
        oc = " /OCProperties " + rewrite_refs(as_bytes(map.oc_properties), map);
    if (!buf_put(image, {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R", oc, " >>\nendobj\n"}))
        return false;
    offsets[2] = static_cast<int64_t>(image.len);
    std::string kids;
    for (int64_t s = 0; s < layout.sheet_count; s++) {
        if (s > 0)
            kids += ' ';
        kids += num_text(3 + s * (layout.n + 2)) + " 0 R";
    }
    return buf_put(image, {"2 0 obj\n<< /Type /Pages /Count ", num_text(layout.sheet_count),
                           " /Kids [", kids, "]>>\nendobj\n"});
}

// Cross-reference table and trailer.
bool write_tail(buf &image, const std::vector<int64_t> &offsets)
{
    int64_t xref = static_cast<int64_t>(image.len);
    int64_t size = static_cast<int64_t>(offsets.size());
    std::string table = "xref\n0 " + num_text(size) + "\n0000000000 65535 f \n";
    table.reserve(table.size() + 20 * static_cast<size_t>(size));
    char entry[32];
    for (int64_t i = 1; i < size; i++) {
        int64_t at = offsets[static_cast<size_t>(i)];
        if (at >= 0)
            snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(at));
        else
            snprintf(entry, sizeof entry, "0000000000 65535 f \n");
        table += entry;
    }
    return buf_put(image, {table, "trailer\n<< /Size ", num_text(size),
                           " /Root 1 0 R >>\nstartxref ", num_text(xref), "\n%%EOF\n"});
}

} // namespace

int nup_doc(const doc &d, const char *out_path, int n, int order, int page_size, int border_width)
{
    g_err[0] = 0;
    sheet_layout layout;
    if (!layout_from_options(d, out_path, n, order, page_size, border_width, layout))
        return 0;
    try {
        carry_map carry;
        collect_refs(d, carry);
        int64_t sheet_block = layout.n + 2;
        carry.first_num = 3 + layout.sheet_count * sheet_block;
        int64_t highest = carry.first_num - 1 + static_cast<int64_t>(carry.old_num.size());
        std::vector<int64_t> xref_offsets(static_cast<size_t>(highest + 1), -1);
        buf image;
        buf_reserve(image, 0);
        if (!image.data) {
            set_error("out of memory");
            return 0;
        }
        if (!write_head(layout, carry, image, xref_offsets)) {
            set_error("failed to build output");
            return 0;
        }
        buf content_buf;
        form_memo memo;
        for (int64_t s = 0; s < layout.sheet_count; s++) {
            if (!write_sheet(d, layout, s, image, xref_offsets, carry, content_buf, memo)) {
                if (!g_err[0])
                    set_error("failed to build output (damaged page tree or content)");
                return 0;
            }
        }
        if (!write_carried_objects(d, carry, image, xref_offsets) ||
            !write_tail(image, xref_offsets) || image.len == 0) {
            set_error("failed to build output");
            return 0;
        }
        if (!write_output(out_path, {image.data.get(), static_cast<size_t>(image.len)}))
            return 0;
    } catch (const std::bad_alloc &) {
        set_error("out of memory");
        return 0;
    }
    g_err[0] = 0;
    return 1;
}
