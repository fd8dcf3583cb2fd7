// layer_check.cpp - LAYER.EXE: the MS-DOS platform layer's own promises, checked inside dosbox
//
// Built like VRKSFX.EXE but with this main in place of the extractor's. It
// prints one line per check, "name: ok" or "name: FAIL ...", and a few
// lines of formatted text; dos_batch.cpp reads them from Linux. Run in a
// folder C:\LAYER that holds a subfolder SUBDIR, with standard input
// redirected from a file holding "yZ", and the arguments "one two  three".
// With the argument "break" (or "break now") it checks the Ctrl-C vector.
#include <string.h>

#include "platform.h"

namespace {

int failures;

void check(const char *name, bool ok, int detail = 0)
{
    if (ok)
        pl_print(pl_stdout(), "%s: ok\n", name);
    else
        pl_print(pl_stdout(), "%s: FAIL %d\n", name, detail);
    if (!ok)
        failures++;
}

pl_handle file_with(const char *name, const char *text)
{
    pl_delete(name);
    pl_handle h = pl_create_new(name);
    if (h >= 0)
        pl_write(h, text, (uint16_t)strlen(text));
    return h;
}

bool content_is(const char *name, const char *text)
{
    char buf[64];
    pl_handle h = pl_open_read(name);
    if (h < 0)
        return false;
    int32_t n = pl_read(h, buf, sizeof buf);
    pl_close(h);
    return n == (int32_t)strlen(text) && memcmp(buf, text, (size_t)n) == 0;
}

uint16_t data_segment(void)
{
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return ds;
}

void seeks(void)
{
    pl_handle h = file_with("SEEK.DAT", "0123456789");
    check("seek_set", pl_seek(h, 4, PL_SEEK_SET) == 4);
    check("seek_before_start_from_current_refused", pl_seek(h, -5, PL_SEEK_CUR) == -1);
    check("refused_seek_keeps_position", pl_seek(h, 0, PL_SEEK_CUR) == 4);
    check("seek_before_start_from_end_refused", pl_seek(h, -11, PL_SEEK_END) == -1);
    check("refused_end_seek_keeps_position", pl_seek(h, 0, PL_SEEK_CUR) == 4);
    check("seek_to_start_from_end", pl_seek(h, -10, PL_SEEK_END) == 0);
    check("negative_absolute_seek_refused", pl_seek(h, -1, PL_SEEK_SET) == -1);
    check("seek_past_end", pl_seek(h, 3, PL_SEEK_END) == 13);
    pl_seek(h, 5, PL_SEEK_SET);
    check("write_of_nothing_writes_nothing", pl_write(h, "x", 0) == 0);
    check("write_of_nothing_keeps_the_length", pl_seek(h, 0, PL_SEEK_END) == 10);
    pl_close(h);
    h = pl_open_read("SEEK.DAT");
    char c = 0;
    pl_seek(h, -1, PL_SEEK_END);
    check("read_after_end_seek", pl_read(h, &c, 1) == 1 && c == '9');
    check("read_at_end", pl_read(h, &c, 1) == 0);
    pl_close(h);
}

void files(void)
{
    check("create_new_refuses_a_file", pl_create_new("SEEK.DAT") < 0);
    check("create_new_refuses_a_folder", pl_create_new("SUBDIR") < 0);
    check("open_missing_fails", pl_open_read("NOPE.DAT") < 0);
    check("exists_file", pl_exists("SEEK.DAT"));
    check("exists_folder", pl_exists("SUBDIR"));
    check("exists_missing", !pl_exists("NOPE.DAT"));
    check("exists_missing_folder", !pl_exists("NOSUCH\\X.DAT"));

    pl_close(file_with("NEW.DAT", "new"));
    pl_close(file_with("OLD.DAT", "old"));
    check("rename_over_existing", pl_rename("NEW.DAT", "OLD.DAT") == 0);
    check("rename_over_existing_content", content_is("OLD.DAT", "new") && !pl_exists("NEW.DAT"));
    check("rename_to_free_name", pl_rename("OLD.DAT", "FREE.DAT") == 0 && content_is("FREE.DAT", "new"));
    check("rename_of_missing_fails", pl_rename("NOPE.DAT", "FREE.DAT") == -1);
    check("rename_of_missing_keeps_target", content_is("FREE.DAT", "new"));
    pl_delete("FREE.DAT");
    check("delete", !pl_exists("FREE.DAT"));

    char name[] = "$XXXXXXX.VRK";
    char first[sizeof name];
    bool shaped = pl_unique_name(name, 2) == 0 && name[0] == '$' && name[1] == 'X' && strcmp(name + 8, ".VRK") == 0;
    for (int i = 2; i < 8; i++)
        shaped = shaped && ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'Z'));
    check("unique_name_shape", shaped);
    check("unique_name_is_free", !pl_exists(name));
    strcpy(first, name);
    pl_close(pl_create_new(name));
    pl_unique_name(name, 2);
    check("unique_name_differs", strcmp(first, name) != 0 && !pl_exists(name));
    pl_delete(first);

    char dir[pl_path_max];
    check("current_dir", pl_target_dir(dir, sizeof dir) == 0 && strcmp(dir, "C:\\LAYER") == 0);
    check("current_dir_too_small", pl_target_dir(dir, 8) == -1);
    char self[pl_path_max];
    check("self_path", pl_self_path("", self, sizeof self) == 0 && strcmp(self, "C:\\LAYER\\LAYER.EXE") == 0);
    check("self_path_too_small", pl_self_path("", self, 10) == -1);
    pl_handle h = pl_open_read("SEEK.DAT");
    check("drive_letter", pl_drive_letter(h) == 'C');
    pl_close(h);
    check("dir_separator", pl_dir_separator == '\\');

    // dosbox accepts the time and keeps the file's own: only the call's
    // safety shows here.
    pl_set_file_time("SEEK.DAT", 1700000000);
    pl_set_file_time("NOPE.DAT", 1700000000);
    check("set_file_time_returns", true);
}

void memory(void)
{
    uint16_t before = pl_near_available();
    check("near_heap_holds_the_prefix_table", before >= 45056, before);
    void *a = pl_near_alloc(45056);
    check("near_alloc", a != nullptr);
    check("near_available_shrinks", pl_near_available() <= before - 45056);
    check("near_alloc_refuses_too_much", pl_near_alloc(before) == nullptr);
    pl_near_free(a);
    check("near_free_gives_back", pl_near_available() == before);

    far_ptr table = pl_far_alloc(10200);
    check("far_alloc_outside_the_data_segment", table.offset == 0 && table.segment != data_segment() &&
                                                    table.segment != 0);
    far_ptr pool = pl_system_alloc(63);
    check("system_alloc_63_units", !far_is_null(pool) && pool.offset == 0);
    check("system_alloc_refuses_too_much", far_is_null(pl_system_alloc(200)));

    for (uint16_t i = 0; i < 600; i++)
        far_put8(pool, i, (uint8_t)i);
    far_put16(pool, 0xFFFE, 0xBEEF);
    check("far_get16_at_the_segment_end", far_get16(pool, 0xFFFE) == 0xBEEF && far_get8(pool, 0xFFFF) == 0xBE);
    far_copy(pool, 10, pool, 0, 100);  // overlapping, upwards
    bool up = true;
    for (uint16_t i = 0; i < 100; i++)
        up = up && far_get8(pool, (uint16_t)(10 + i)) == (uint8_t)i;
    check("far_copy_overlapping_upwards", up);
    for (uint16_t i = 0; i < 600; i++)
        far_put8(pool, i, (uint8_t)i);
    far_copy(pool, 0, pool, 10, 100);  // overlapping, downwards
    bool down = true;
    for (uint16_t i = 0; i < 100; i++)
        down = down && far_get8(pool, i) == (uint8_t)(10 + i);
    check("far_copy_overlapping_downwards", down);
    far_ptr next = far_from_linear(far_linear(pool) + 65536);
    far_fill(next, 0, 0x5A, 4096);
    check("far_fill", far_get8(next, 0) == 0x5A && far_get8(next, 4095) == 0x5A);
    char near[16];
    far_to_near(near, pool, 0, 16);
    check("far_to_near", near[0] == 10 && near[15] == 25);
    near_to_far(table, 0, "entry", 6);
    check("near_to_far", far_get8(table, 0) == 'e' && far_get8(table, 5) == 0);

    // A block through the DOS services on a far buffer, both ways.
    pl_handle h = pl_create_new("FAR.DAT");
    check("write_far", pl_write_far(h, pool, 600) == 600);
    pl_close(h);
    h = pl_open_read("FAR.DAT");
    far_fill(next, 0, 0, 600);
    check("read_far", pl_read_far(h, next, 600) == 600);
    pl_close(h);
    bool same = true;
    for (uint16_t i = 0; i < 600; i++)
        same = same && far_get8(next, i) == far_get8(pool, i);
    check("far_round_trip", same);
    pl_delete("FAR.DAT");
    pl_delete("SEEK.DAT");
}

void console(int argc, char **argv)
{
    check("arguments", argc == 4 && strcmp(argv[1], "one") == 0 && strcmp(argv[2], "two") == 0 &&
                           strcmp(argv[3], "three") == 0, argc);
    check("argv0_is_self", strcmp(argv[0], "C:\\LAYER\\LAYER.EXE") == 0);
    int y = pl_read_key();
    int z = pl_read_key();
    int end = pl_read_key();
    check("keys_from_redirected_input", y == 'y' && z == 'Z' && end == -1);
    pl_stream *null = pl_open_null();
    check("null_device", null != nullptr);
    if (null)
        pl_print(null, "lost %d\n", 1);
    pl_print(pl_stdout(), "format: [%s] [%d] [%c] [%-12s] [%3d%%] [%u] [%x] [%ld]\n", "text", -42, 'Q', "NAME.EXT", 7,
             40000u, 0xBEEF, 123456789L);
    pl_print(pl_stderr(), "to standard error\n");
}

// The Ctrl-C vector as DOS would call it, from the middle of a service on
// a far buffer: DS and ES on another segment.
void raise_break(void)
{
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w0, %%ds\n\tmovw %w0, %%es\n\t"
                 "int $0x23\n\tpopw %%es\n\tpopw %%ds"
                 :
                 : "r"((uint16_t)0x40)
                 : "memory", "cc");
}

void on_test_break(void) { pl_print(pl_stdout(), "handler ran\n"); }

// "break": held, the press waits for the release, which runs the handler;
// "break now": the handler runs at once. Either way the program ends with
// status 1 from inside the handler's call.
int break_check(bool held)
{
    pl_install_break(on_test_break);
    if (held)
        pl_hold_break();
    raise_break();
    pl_print(pl_stdout(), "held break returned\n");
    pl_release_break();
    pl_print(pl_stdout(), "release returned\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    pl_init();
    if (argc > 1 && strcmp(argv[1], "break") == 0)
        return break_check(argc == 2);
    seeks();
    files();
    memory();
    console(argc, argv);
    pl_print(pl_stdout(), "failures: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
