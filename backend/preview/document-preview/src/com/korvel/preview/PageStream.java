package com.korvel.preview;

import java.io.DataOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * The pages on their way out, kept within what the application accepts: magic "DPR1", a reserved zero,
 * the page count (1 to 100), then each page as a length and its UTF-8 bytes, all integers 32-bit
 * big-endian. A page over 256,000 bytes, a 101st page or a stream over 4 MiB would make the whole
 * answer invalid, so {@link #add} refuses them and the builders stop there: a long document shows its
 * first pages rather than none.
 */
final class PageStream {
    static final int MAGIC = 0x44505231;
    static final int MAX_PAGES = 100;
    static final int MAX_PAGE_BYTES = 256_000;
    static final int MAX_STREAM_BYTES = 4 * 1024 * 1024;
    private static final int HEADER_BYTES = 12;

    private final List<byte[]> pages = new ArrayList<>();
    private long streamBytes = HEADER_BYTES;

    int pageCount() {
        return pages.size();
    }

    boolean isFull() {
        return pages.size() >= MAX_PAGES;
    }

    /** Adds a page; false (and nothing added) when it would break a limit. */
    boolean add(String html) {
        return add(html.getBytes(StandardCharsets.UTF_8));
    }

    /** Adds a page given as UTF-8; false (and nothing added) when it would break a limit. */
    boolean add(byte[] bytes) {
        if (isFull() || bytes.length > MAX_PAGE_BYTES || streamBytes + 4 + bytes.length > MAX_STREAM_BYTES) {
            return false;
        }
        pages.add(bytes);
        streamBytes += 4 + bytes.length;
        return true;
    }

    void writeTo(OutputStream out) throws IOException {
        DataOutputStream data = new DataOutputStream(out);
        data.writeInt(MAGIC);
        data.writeInt(0);
        data.writeInt(pages.size());
        for (byte[] page : pages) {
            data.writeInt(page.length);
            data.write(page);
        }
        data.flush();
    }
}
