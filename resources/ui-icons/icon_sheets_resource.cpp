// Holds the rendered icon sheets (":/ui-icons/"); the resource object is linked through this library.
