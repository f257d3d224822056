// Start-up of the MS-DOS programs (small .EXE, one 64 KiB segment for code, data, heap and
// stack, addressed from the program segment prefix as in a .COM). Until the processor check has
// passed, only 8086 instructions are used, so that an older machine gets a message instead of a
// hang.
    .code16
    .section .start, "ax"
    .globl dosEntry
dosEntry:
    // DOS enters with CS at the load image (PSP + 10h) and DS = ES = the PSP. The program is
    // linked for offsets from the PSP: continue there.
    push %ds
    mov $1f, %ax
    push %ax
    lret
1:
    // A 386 or later: FLAGS bits 12-15 stay set on an 8086 and clear on a 286 in real mode; a
    // 386 lets bits 12-14 be set.
    pushf
    pop %cx
    mov %cx, %ax
    and $0x0fff, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xf000, %ax
    cmp $0xf000, %ax
    je noProcessor
    mov %cx, %ax
    or $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %cx
    popf
    test $0x7000, %ax
    jz noProcessor

    // From here on 386 code. One segment for everything; the stack at its top.
    cli
    mov %ds, %ax
    mov %ax, %ss
    mov $__stack_initial, %esp
    sti
    cld
    // Memory beyond the load image is not cleared by DOS.
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    // The top of the memory DOS gave the program (PSP offset 2: the segment past it), as an
    // offset in this segment, at most 64 KiB.
    mov %ds, %ax
    mov %ds:2, %bx
    sub %ax, %bx
    movl $0x10000, %eax
    cmp $0x1000, %bx
    jae 2f
    movzwl %bx, %eax
    shl $4, %eax
2:
    mov %eax, dosMemoryTop
    lea -4(%eax), %esp
    // main(0, null): the back end's PrepareProcess gives the arguments from the command tail.
    pushl $0
    pushl $0
    calll main
    mov $0x4c, %ah
    int $0x21

noProcessor:
    mov $0x4000, %ax
    mov $2, %bx
    mov $processorMessageEnd - processorMessage, %cx
    mov $processorMessage, %dx
    int $0x21
    mov $0x4cff, %ax
    int $0x21

processorMessage:
    .ascii "This program needs an 80386 processor or later.\r\n"
processorMessageEnd:

    .section .note.GNU-stack, "", @progbits
