/* The vector table of the rdimon image: the core takes its stack pointer
   and reset handler from here; the handler opens the FPU (newlib is built
   for it) and goes on to newlib's start-up, _start. */
extern void _start(void);
extern char __stack[];

static void reset(void)
{
    volatile unsigned* const cpacr = (volatile unsigned*)0xE000ED88;
    *cpacr |= 0xFu << 20; /* CP10 and CP11: full access */
    __asm__ volatile("dsb\n\tisb" ::: "memory");
    _start();
}

__attribute__((section(".intvecs"), used)) static void* const vectors[2] = {__stack, (void*)reset};
