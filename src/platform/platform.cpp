// One small interface per operating-system facility lives in this folder, its Linux implementation beside it.
