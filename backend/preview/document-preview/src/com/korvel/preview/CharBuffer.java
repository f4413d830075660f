package com.korvel.preview;

import java.nio.charset.StandardCharsets;

/**
 * A growable char array for the long text paths. The converter runs on an interpreting runtime, where
 * every call costs far more than an array access; filling arrays in plain loops keeps a 100-page
 * document within a few seconds.
 */
final class CharBuffer {
    private char[] data = new char[1024];
    private int size;

    int length() {
        return size;
    }

    void clear() {
        size = 0;
    }

    char[] array() {
        return data;
    }

    void append(char c) {
        if (size == data.length) {
            grow(size + 1);
        }
        data[size++] = c;
    }

    void append(String text) {
        int n = text.length();
        if (size + n > data.length) {
            grow(size + n);
        }
        text.getChars(0, n, data, size);
        size += n;
    }

    /** Appends chars[0, length) with the markup characters as entities. */
    void appendEscaped(char[] chars, int length) {
        // Entities are at most six chars long.
        if (size + 6 * length > data.length) {
            grow(size + 6 * length);
        }
        char[] out = data;
        int j = size;
        for (int i = 0; i < length; i++) {
            char c = chars[i];
            if (c == '<') {
                out[j++] = '&'; out[j++] = 'l'; out[j++] = 't'; out[j++] = ';';
            } else if (c == '>') {
                out[j++] = '&'; out[j++] = 'g'; out[j++] = 't'; out[j++] = ';';
            } else if (c == '&') {
                out[j++] = '&'; out[j++] = 'a'; out[j++] = 'm'; out[j++] = 'p'; out[j++] = ';';
            } else if (c == '"') {
                out[j++] = '&'; out[j++] = 'q'; out[j++] = 'u'; out[j++] = 'o'; out[j++] = 't'; out[j++] = ';';
            } else {
                out[j++] = c;
            }
        }
        size = j;
    }

    /**
     * head + the contents as UTF-8 + tail. The contents hold no lone surrogate halves (the text was
     * cleaned), so every pair becomes one four-byte sequence.
     */
    byte[] toUtf8(String head, String tail) {
        byte[] headBytes = head.getBytes(StandardCharsets.UTF_8);
        byte[] tailBytes = tail.getBytes(StandardCharsets.UTF_8);
        byte[] out = new byte[headBytes.length + 3 * size + tailBytes.length];
        System.arraycopy(headBytes, 0, out, 0, headBytes.length);
        int j = headBytes.length;
        char[] in = data;
        for (int i = 0; i < size; i++) {
            char c = in[i];
            if (c < 0x80) {
                out[j++] = (byte) c;
            } else if (c < 0x800) {
                out[j++] = (byte) (0xc0 | (c >> 6));
                out[j++] = (byte) (0x80 | (c & 0x3f));
            } else if (Character.isHighSurrogate(c) && i + 1 < size && Character.isLowSurrogate(in[i + 1])) {
                int cp = Character.toCodePoint(c, in[++i]);
                out[j++] = (byte) (0xf0 | (cp >> 18));
                out[j++] = (byte) (0x80 | ((cp >> 12) & 0x3f));
                out[j++] = (byte) (0x80 | ((cp >> 6) & 0x3f));
                out[j++] = (byte) (0x80 | (cp & 0x3f));
            } else {
                out[j++] = (byte) (0xe0 | (c >> 12));
                out[j++] = (byte) (0x80 | ((c >> 6) & 0x3f));
                out[j++] = (byte) (0x80 | (c & 0x3f));
            }
        }
        System.arraycopy(tailBytes, 0, out, j, tailBytes.length);
        j += tailBytes.length;
        return j == out.length ? out : java.util.Arrays.copyOf(out, j);
    }

    private void grow(int needed) {
        int capacity = Math.max(needed, data.length * 2);
        data = java.util.Arrays.copyOf(data, capacity);
    }
}
