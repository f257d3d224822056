/* GNU ld script of the MS-DOS programs: a small-model .EXE whose code, data, heap and stack all
   lie in one 64 KiB segment that starts at the program segment prefix, so that every pointer of
   the compiled code is an offset in it (CS = DS = ES = SS). The MZ header is written here; the
   image has no relocations, and its minimum allocation is the whole segment. The link fails when the image, the zeroed data, the stack and the
   smallest heap the program needs (dosHeapMinimum, 0 when not given) do not fit the segment:
   real-mode offsets past 64 KiB would wrap on a real processor (or fault), and DOSBox would not
   show it. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(dosEntry)

/* The deepest stack seen is 2,284 bytes, over the end-to-end table and the fuzz inputs on the
   strict host (tests/dos/strict_host.py --stack, from the lowest byte of this reserve that a run
   no longer leaves as loaded); a run that comes within 256 bytes of the reserve fails there. */
dosStackSize = 2816;
PROVIDE(dosHeapMinimum = 0);

SECTIONS
{
  /* The 32-byte MZ header, placed in the file just before the image. */
  .header 0xE0 : AT(0xE0)
  {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT(__file_size % 512)                        /* bytes in the last 512-byte page */
    SHORT((__file_size + 511) / 512)                /* pages in the file */
    SHORT(0)                                        /* relocations */
    SHORT(2)                                        /* header size in paragraphs */
    SHORT(__minimum_paragraphs)                     /* memory needed past the image */
    SHORT(__maximum_paragraphs)                     /* memory wanted past the image */
    SHORT(0)                                        /* SS, from the image's segment */
    SHORT(__stack_initial - 0x100)                  /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(dosEntry - 0x100)                         /* IP */
    SHORT(0)                                        /* CS, from the image's segment */
    SHORT(0x1C)                                     /* relocation table offset */
    SHORT(0)                                        /* overlay */
    LONG(0)
  }

  .text 0x100 : AT(0x100)
  {
    *(.start)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* Static constructors would need a caller: there must be none. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  __image_end = .;
  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  __stack_initial = __bss_end + dosStackSize;

  /DISCARD/ : { *(.eh_frame* .comment .note .note.* .debug* .gnu.* .group) }
}

__file_size = 0x20 + __image_end - 0x100;
/* DOS gives the program the whole segment or does not load it: the minimum past the image is
   the rest of the segment, not just the zeroed data and the stack, so that a machine short of
   memory refuses the program before it has opened (or emptied) any file, and the conversion
   never meets a heap smaller than it was linked for. The image's last paragraph, if partly
   filled, counts as the image's. */
__maximum_paragraphs = (0x10000 - __image_end) / 16;
__minimum_paragraphs = __maximum_paragraphs;

ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run by the DOS start-up")
ASSERT(__stack_initial + dosHeapMinimum <= 0x10000,
       "code, data, stack and the program's buffers do not fit one 64 KiB segment")
