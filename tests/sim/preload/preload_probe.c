/* A tiny host that links the system hidapi library. Run with the simulator preloaded, it must
 * reach the simulated programmer instead of the real hidraw devices.
 *   preload_probe check <soft_v>   opens the application-mode programmer and expects that
 *                                  firmware version in the check reply
 *   preload_probe jump             sends the jump to the bootloader
 *   preload_probe boot             expects a bootloader-mode device and no application one
 *   preload_probe ident            prints the path and serial number of every device, one a line */
#include <hidapi/hidapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static hid_device* open_first(unsigned short vid, unsigned short pid)
{
    struct hid_device_info* list = hid_enumerate(vid, pid);
    hid_device* dev = NULL;
    if (list) {
        dev = hid_open_path(list->path);
        if (!dev)
            fprintf(stderr, "open: %ls\n", hid_error(NULL));
    }
    hid_free_enumeration(list);
    if (dev)
        hid_set_nonblocking(dev, 1);
    return dev;
}

static int exchange(hid_device* dev, unsigned char cmd, unsigned char* reply)
{
    unsigned char out[65] = {0};
    out[1] = cmd;
    if (hid_write(dev, out, sizeof out) != 65)
        return -1;
    return hid_read_timeout(dev, reply, 64, 200);
}

int main(int argc, char** argv)
{
    unsigned char in[64];
    hid_device* dev;
    if (argc < 2 || hid_init() != 0)
        return 2;
    if (strcmp(argv[1], "check") == 0 && argc == 3) {
        dev = open_first(0x4710, 0x5001);
        if (!dev || exchange(dev, 0x10, in) != 64 || in[0] != 0x10)
            return 3;
        printf("hard %d soft %d\n", in[2], in[3] | (in[4] << 8));
        hid_close(dev);
        return (in[3] | (in[4] << 8)) == atoi(argv[2]) ? 0 : 4;
    }
    if (strcmp(argv[1], "jump") == 0) {
        dev = open_first(0x4710, 0x5001);
        if (!dev || exchange(dev, 0x60, in) != 64 || in[0] != 0x60 || in[2] != 0x55)
            return 5;
        hid_close(dev);
        return 0;
    }
    if (strcmp(argv[1], "boot") == 0) {
        struct hid_device_info* app = hid_enumerate(0x4710, 0x5001);
        hid_free_enumeration(app);
        dev = open_first(0x5632, 0x5658);
        if (app || !dev)
            return 6;
        hid_close(dev);
        return 0;
    }
    if (strcmp(argv[1], "ident") == 0) {
        struct hid_device_info* all = hid_enumerate(0, 0);
        for (struct hid_device_info* i = all; i; i = i->next)
            printf("%s %ls\n", i->path, i->serial_number ? i->serial_number : L"");
        hid_free_enumeration(all);
        return 0;
    }
    hid_exit();
    return 2;
}
